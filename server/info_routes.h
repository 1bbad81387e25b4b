// Request routing of the reference information server, free of any socket so
// tests and fuzz targets can drive it in-process.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace info_server {

// The records by software id, each already rendered as its reply body.
using Records = std::map<std::int32_t, std::string>;

struct ParsedRecords {
    Records records;
    std::vector<std::string> warnings;  // usable, but worth telling the maker
};

// Parses a records file: a JSON array of objects, each with an integer "id"
// in the 32-bit range (unique) and the strings "name", "version" and
// "announcement"; further members are ignored. Throws std::exception with a
// message naming the first problem.
ParsedRecords parse_records(std::string_view text);

// A software id in canonical decimal form: digits with no leading zero, an
// optional minus sign (not before 0), inside the 32-bit signed range.
std::optional<std::int32_t> parse_software_id(std::string_view text);

inline constexpr const char* json_content_type = "application/json; charset=utf-8";

struct Reply {
    int status = 200;
    std::string body;   // always a JSON object, sent as json_content_type
    std::string allow;  // the Allow header of a 405, else empty
};

// GET (or HEAD) /api/software/{id}: 200 with the record, 404 for an unknown
// id, 400 for a malformed id; 405 for other methods on that path; 404 for
// any other path. Every non-200 body is an object with a member "error".
Reply route_request(std::string_view method, std::string_view path, const Records& records);

// {"error": message} as a reply body.
std::string error_body(std::string_view message);

}  // namespace info_server
