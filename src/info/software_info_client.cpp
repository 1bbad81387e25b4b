#include "info/software_info_client.h"

#include <cstdlib>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string_view>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "info/software_info.h"
#include "platform/platform.h"

#ifndef HOOPWRIGHT_INFO_SERVER
#define HOOPWRIGHT_INFO_SERVER "http://127.0.0.1:8080"
#endif

namespace SoftwareInfoClient {
namespace {

constexpr const char* line_fetch_failed = "获取软件信息失败";
constexpr const char* line_parse_failed = "解析软件信息失败: ";
constexpr const char* line_request_failed = "HTTP请求失败: ";
constexpr const char* line_reply_too_large = "软件信息回复超过 1 MiB，已停止接收";

std::string environment_value(const char* name) {
#if defined(_MSC_VER)
    char* value = nullptr;
    std::size_t length = 0;
    std::string result;
    if (_dupenv_s(&value, &length, name) == 0 && value != nullptr) result = value;
    std::free(value);
    return result;
#else
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
#endif
}

[[noreturn]] void throw_id_out_of_range(const nlohmann::json& value) {
    throw std::out_of_range("id " + value.dump() + " is outside the 32-bit integer range");
}

// The library's standard conversion to a 32-bit integer (fractions truncated
// toward zero, true/false as 1/0, its own type error for anything else),
// except that a number whose integer part does not fit is an error: for a
// floating-point value that conversion would be undefined behaviour, and a
// wrapped id would be a different id.
std::int32_t read_id(const nlohmann::json& value) {
    constexpr auto low = std::numeric_limits<std::int32_t>::min();
    constexpr auto high = std::numeric_limits<std::int32_t>::max();
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(high)) throw_id_out_of_range(value);
    } else if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v < low || v > high) throw_id_out_of_range(value);
    } else if (value.is_number_float()) {
        const double v = value.get<double>();
        // Truncation toward zero keeps (low - 1, high + 1) inside the range.
        if (!(v > static_cast<double>(low) - 1.0 && v < static_cast<double>(high) + 1.0)) {
            throw_id_out_of_range(value);
        }
    }
    return value.get<std::int32_t>();
}

}  // namespace

std::string server_base_address() {
    std::string from_environment = environment_value("HOOPWRIGHT_INFO_SERVER");
    if (!from_environment.empty()) return from_environment;
    return HOOPWRIGHT_INFO_SERVER;
}

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* body) {
    const std::size_t length = size * count;
    auto* text = static_cast<std::string*>(body);
    // Taking fewer bytes than offered makes libcurl end the transfer.
    if (length > max_reply_bytes - text->size()) return 0;
    text->append(data, length);
    return length;
}

// libcurl progress callback: non-zero ends the transfer.
static int ask_give_up(void* give_up, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return (*static_cast<const std::function<bool()>*>(give_up))() ? 1 : 0;
}

std::string perform_get(const std::string& url, const std::function<bool()>& give_up) {
    std::string body;
    // Performs libcurl's global initialisation itself when start-up has not.
    CURL* handle = curl_easy_init();
    if (handle == nullptr) return body;

    curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");

    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, static_cast<curl_write_callback>(&append_body));
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 5L);
    // A reply that announces more is refused before its body is read.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_reply_bytes));
    if (give_up) {
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, static_cast<curl_xferinfo_callback>(&ask_give_up));
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &give_up);
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    }

    const CURLcode result = curl_easy_perform(handle);
    if (result == CURLE_ABORTED_BY_CALLBACK) {
        body = substitute_body;  // the caller gave up: nothing to report
    } else if (result == CURLE_WRITE_ERROR || result == CURLE_FILESIZE_EXCEEDED) {
        // append_body refused a byte past the limit, or the announced length
        // was past it: nothing else writes the body.
        platform::diagnostic_line(line_reply_too_large);
        body = substitute_body;
    } else if (result != CURLE_OK) {
        platform::diagnostic_line(std::string(line_request_failed) + curl_easy_strerror(result));
        body = substitute_body;
    }

    curl_slist_free_all(headers);
    curl_easy_cleanup(handle);
    return body;
}

bool store_reply(const std::string& body) {
    // An error reply, or the substitute body after a transport failure.
    if (body.empty() || body.find("error") != std::string::npos) {
        platform::diagnostic_line(line_fetch_failed);
        return false;
    }
    try {
        // Non-const on purpose: operator[] then reads a null top level as an
        // empty object and a missing member as null, which fails to convert.
        nlohmann::json reply = nlohmann::json::parse(body);
        software_info.id = read_id(reply["id"]);
        software_info.name = reply["name"].get<std::string>();
        software_info.version = reply["version"].get<std::string>();
        software_info.announcement = reply["announcement"].get<std::string>();
        // Optional, and newer than the four: anything but a string is ignored.
        if (const auto url = reply.find("download_url"); url != reply.end() && url->is_string()) {
            software_info.download_url = url->get<std::string>();
        }
    } catch (const std::exception& e) {
        platform::diagnostic_line(std::string(line_parse_failed) + e.what());
        return false;
    }
    return true;
}

bool fetch(std::int32_t software_id, const std::function<bool()>& give_up) {
    if (give_up && give_up()) return false;
    const std::string url = server_base_address() + "/api/software/" + std::to_string(software_id);
    const std::string body = perform_get(url, give_up);
    if (give_up && give_up()) return false;
    return store_reply(body);
}

}  // namespace SoftwareInfoClient
