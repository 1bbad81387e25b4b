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
// "announcement", and optionally the string "download_url" (kept in the
// reply only where the record has it); further members are ignored. Throws std::exception with a
// message naming the first problem.
ParsedRecords parse_records(std::string_view text);

// A software id in canonical decimal form: digits with no leading zero, an
// optional minus sign (not before 0), inside the 32-bit signed range.
std::optional<std::int32_t> parse_software_id(std::string_view text);

inline constexpr std::string_view api_prefix = "/api/software/";

inline constexpr const char* json_content_type = "application/json; charset=utf-8";

// How long any cache (a CDN, a proxy) may serve a record without asking
// again: at a release every player fetches it once, within hours.
inline constexpr const char* record_cache_control = "public, max-age=300";

// A strong entity tag for a reply body: a quoted hash of its bytes, so the
// same record has the same tag in every run of the server.
std::string entity_tag(std::string_view body);

// Whether an If-None-Match field value (a comma-separated list of entity
// tags, or "*") names `tag`. Tags compare weakly (a W/ prefix is ignored),
// as that field requires; a malformed list matches only up to the fault.
bool none_match(std::string_view if_none_match, std::string_view tag);

struct Reply {
    int status = 200;
    std::string body;   // a JSON object sent as json_content_type; empty for 304
    std::string allow;  // the Allow header of a 405, else empty
    std::string etag;   // the record's entity tag on 200 and 304, else empty
};

// GET (or HEAD) /api/software/{id}: 200 with the record (its entity tag to be
// sent with record_cache_control), or 304 without a body when
// `if_none_match` names that tag; 404 for an unknown id, 400 for a malformed
// id; 405 for other methods on that path; 404 for any other path. Every
// error body is an object with a member "error".
Reply route_request(std::string_view method, std::string_view path, const Records& records,
                    std::string_view if_none_match = {});

// {"error": message} as a reply body.
std::string error_body(std::string_view message);

}  // namespace info_server
