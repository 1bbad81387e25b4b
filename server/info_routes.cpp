#include "info_routes.h"

#include <cstdio>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace info_server {
namespace {

std::string record_label(std::size_t index) {
    return "record " + std::to_string(index + 1);
}

std::string text_member(const nlohmann::json& record, const char* name, std::size_t index) {
    const auto it = record.find(name);
    if (it == record.end() || !it->is_string()) {
        throw std::runtime_error(record_label(index) + ": \"" + name + "\" must be a string");
    }
    return it->get<std::string>();
}

std::int32_t id_member(const nlohmann::json& record, std::size_t index) {
    const auto it = record.find("id");
    if (it != record.end()) {
        if (it->is_number_unsigned()) {
            if (it->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
                return static_cast<std::int32_t>(it->get<std::uint64_t>());
            }
        } else if (it->is_number_integer()) {
            const auto v = it->get<std::int64_t>();
            if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max()) {
                return static_cast<std::int32_t>(v);
            }
        }
    }
    throw std::runtime_error(record_label(index) + ": \"id\" must be an integer in the 32-bit range");
}

}  // namespace

std::string entity_tag(std::string_view body) {
    // 64-bit FNV-1a: stable across runs and builds, and enough to tell one
    // edit of a record from the next.
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const unsigned char c : body) {
        hash ^= c;
        hash *= 0x100000001b3u;
    }
    char text[19];
    std::snprintf(text, sizeof text, "\"%016llx\"", static_cast<unsigned long long>(hash));
    return text;
}

bool none_match(std::string_view list, std::string_view tag) {
    const auto skip_separators = [&list] {
        while (!list.empty() && (list.front() == ' ' || list.front() == '\t' || list.front() == ',')) {
            list.remove_prefix(1);
        }
    };
    skip_separators();
    while (!list.empty() && (list.back() == ' ' || list.back() == '\t')) list.remove_suffix(1);
    if (list == "*") return true;
    while (!list.empty()) {
        if (list.substr(0, 2) == "W/") list.remove_prefix(2);
        if (list.empty() || list.front() != '"') return false;
        const auto close = list.find('"', 1);
        if (close == std::string_view::npos) return false;
        if (list.substr(0, close + 1) == tag) return true;
        list.remove_prefix(close + 1);
        if (!list.empty() && list.front() != ',' && list.front() != ' ' && list.front() != '\t') return false;
        skip_separators();
    }
    return false;
}

std::string error_body(std::string_view message) {
    return nlohmann::json{{"error", std::string(message)}}.dump();
}

ParsedRecords parse_records(std::string_view text) {
    const nlohmann::json document = nlohmann::json::parse(text);
    if (!document.is_array()) throw std::runtime_error("expected a JSON array of records");

    ParsedRecords parsed;
    for (std::size_t i = 0; i < document.size(); ++i) {
        const nlohmann::json& record = document[i];
        if (!record.is_object()) throw std::runtime_error(record_label(i) + ": not an object");
        const std::int32_t id = id_member(record, i);
        nlohmann::json reply = {
            {"id", id},
            {"name", text_member(record, "name", i)},
            {"version", text_member(record, "version", i)},
            {"announcement", text_member(record, "announcement", i)},
        };
        // Optional: offered to the player as a download link, by clients
        // that know it; a reply without it stays as it always was.
        if (record.contains("download_url")) {
            const std::string url = text_member(record, "download_url", i);
            if (url.rfind("https://", 0) != 0) {
                parsed.warnings.push_back(record_label(i) + " (id " + std::to_string(id) +
                                          "): its download_url is not an https:// address, which the program ignores");
            }
            reply["download_url"] = url;
        }
        std::string body = reply.dump();
        // The client rejects any reply containing these five bytes.
        if (body.find("error") != std::string::npos) {
            parsed.warnings.push_back(record_label(i) + " (id " + std::to_string(id) +
                                      "): its reply contains \"error\", which the program rejects");
        }
        if (!parsed.records.emplace(id, std::move(body)).second) {
            throw std::runtime_error(record_label(i) + ": id " + std::to_string(id) + " appears twice");
        }
    }
    return parsed;
}

std::optional<std::int32_t> parse_software_id(std::string_view text) {
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    if (text.empty() || text.size() > 10) return std::nullopt;
    if (text.front() == '0' && (text.size() > 1 || negative)) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (negative) value = -value;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

Reply route_request(std::string_view method, std::string_view path, const Records& records,
                    std::string_view if_none_match) {
    if (path.substr(0, api_prefix.size()) != api_prefix) {
        return {404, error_body("not found"), {}, {}};
    }
    if (method != "GET" && method != "HEAD") {
        return {405, error_body("method not allowed"), "GET, HEAD", {}};
    }
    const auto id = parse_software_id(path.substr(api_prefix.size()));
    if (!id) return {400, error_body("malformed software id"), {}, {}};
    const auto it = records.find(*id);
    if (it == records.end()) return {404, error_body("unknown software id"), {}, {}};
    std::string tag = entity_tag(it->second);
    if (none_match(if_none_match, tag)) return {304, {}, {}, std::move(tag)};
    return {200, it->second, {}, std::move(tag)};
}

}  // namespace info_server
