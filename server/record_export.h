// The records as static files: what the server answers, written out so that
// any static host or CDN can serve the same bytes at the same paths.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "info_routes.h"

namespace info_server {

// <dir>/api/software/<id>: where a record's file goes, the path of its
// request below `dir`.
std::filesystem::path exported_file(const std::filesystem::path& dir, std::int32_t id);

// Writes each record's reply body to its exported_file, byte for byte what
// a GET of /api/software/<id> answers, creating the folders. Each file is
// written to a new temporary file of its own beside its place (never
// through a link, never shared with another export), flushed to disk and
// renamed over it, so a host never serves half a record. Files of ids not
// in `records` are left as they are. Throws std::runtime_error naming the
// record's file that could not be written and why; no temporary file stays.
void export_records(const Records& records, const std::filesystem::path& dir);

}  // namespace info_server
