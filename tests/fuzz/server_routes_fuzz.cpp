// The reference server's routing, in-process. Two kinds of input:
//  - "METHOD PATH" (split at the first space; no space: a GET of the whole
//    input), routed against the sample records plus the extreme ids. Every
//    reply is a JSON object; only GET/HEAD of the canonical path of a known
//    id gives 200 and that record, with the record's entity tag; asked again
//    naming that tag it gives 304 without a body; every other reply names an
//    error and has no tag.
//  - input starting with '[': a records file. When it parses, every record is
//    served at its id as an object with exactly the four members.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "info_routes.h"

namespace {

using info_server::Records;
using info_server::Reply;

constexpr std::string_view prefix = "/api/software/";

Records sample_records() {
    std::ifstream in(SAMPLE_RECORDS_FILE, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    Records records = info_server::parse_records(text).records;
    const Records extremes = info_server::parse_records(R"([
        {"id": 2147483647, "name": "max", "version": "9", "announcement": ""},
        {"id": -2147483648, "name": "min", "version": "0", "announcement": ""},
        {"id": 0, "name": "zero", "version": "0", "announcement": "x"}])").records;
    records.insert(extremes.begin(), extremes.end());
    return records;
}

// The canonical decimal form, decided without the server's parser: digits
// with no leading zero, a minus sign only before a non-zero number, inside
// the 32-bit range.
bool canonical_id(std::string_view text, std::int64_t& value) {
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    if (text.empty() || text.size() > 10) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    if (text.size() > 1 && text.front() == '0') return false;
    if (negative && text == "0") return false;
    value = std::stoll(std::string(text)) * (negative ? -1 : 1);
    return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

void check_request(std::string_view method, std::string_view path, const Records& records) {
    const Reply reply = info_server::route_request(method, path, records);
    const nlohmann::json body = nlohmann::json::parse(reply.body);
    FUZZ_REQUIRE(body.is_object());
    FUZZ_REQUIRE(reply.allow.empty() == (reply.status != 405));

    const bool api = path.substr(0, prefix.size()) == prefix;
    const bool readable = method == "GET" || method == "HEAD";
    std::int64_t id = 0;
    const bool canonical = api && canonical_id(path.substr(prefix.size()), id);
    const auto it = canonical ? records.find(static_cast<std::int32_t>(id)) : records.end();

    int expected = 404;
    if (api && !readable) expected = 405;
    else if (api && !canonical) expected = 400;
    else if (it != records.end()) expected = 200;
    FUZZ_REQUIRE(reply.status == expected);

    const auto parsed = api ? info_server::parse_software_id(path.substr(prefix.size())) : std::nullopt;
    if (api) FUZZ_REQUIRE(parsed.has_value() == canonical && (!canonical || *parsed == id));

    if (reply.status == 200) {
        FUZZ_REQUIRE(reply.body == it->second);
        FUZZ_REQUIRE(reply.etag == info_server::entity_tag(reply.body));
        const Reply again = info_server::route_request(method, path, records, "W/\"x\", " + reply.etag);
        FUZZ_REQUIRE(again.status == 304 && again.body.empty() && again.etag == reply.etag);
    } else {
        FUZZ_REQUIRE(body.size() == 1 && body.contains("error") && body["error"].is_string());
        FUZZ_REQUIRE(reply.etag.empty());
    }
}

void check_records_file(std::string_view text) {
    info_server::ParsedRecords parsed;
    try {
        parsed = info_server::parse_records(text);
    } catch (const std::exception&) {
        return;  // a broken file is reported by the store; the old records stay
    }
    for (const auto& [id, reply_body] : parsed.records) {
        const std::string path = std::string(prefix) + std::to_string(id);
        const Reply reply = info_server::route_request("GET", path, parsed.records);
        FUZZ_REQUIRE(reply.status == 200 && reply.body == reply_body);
        const nlohmann::json body = nlohmann::json::parse(reply.body);
        FUZZ_REQUIRE(body.is_object() && body.size() == 4);
        FUZZ_REQUIRE(body.at("id").is_number_integer() && body.at("id").get<std::int64_t>() == id);
        FUZZ_REQUIRE(body.at("name").is_string() && body.at("version").is_string() &&
                     body.at("announcement").is_string());
        const bool warned = reply_body.find("error") != std::string::npos;
        bool named = false;
        for (const std::string& w : parsed.warnings) {
            named = named || w.find("(id " + std::to_string(id) + ")") != std::string::npos;
        }
        FUZZ_REQUIRE(warned == named);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Records records = sample_records();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (!input.empty() && input.front() == '[') {
        check_records_file(input);
        return 0;
    }
    const auto space = input.find(' ');
    if (space == std::string_view::npos) {
        check_request("GET", input, records);
    } else {
        check_request(input.substr(0, space), input.substr(space + 1), records);
    }
    return 0;
}
