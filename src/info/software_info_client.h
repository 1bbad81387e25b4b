// Fetches the software-information record for one software id with a single
// HTTP GET and stores it in software_info. Never throws, never stops the
// program: problems become lines on the standard error stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace SoftwareInfoClient {

// GETs <server base>/api/software/<id> and stores the reply. True when all
// four members were stored (and "download_url" where the reply has it as a
// string); on false, software_info is unchanged or, after a
// member failed to convert, holds the members read before it. `give_up`,
// when given, is asked while the transfer waits (within about a second):
// once it says true the transfer ends, nothing is stored and nothing is
// said, and fetch returns false.
bool fetch(std::int32_t software_id, const std::function<bool()>& give_up = {});

// The most of a reply body that is read. A record is a few hundred bytes:
// more is a misconfigured or hostile server, and an announcement of
// megabytes would be laid out again every frame.
inline constexpr std::size_t max_reply_bytes = 1024 * 1024;

// The body of a GET of `url` (the status code is not examined). After a
// transport failure, or a body longer than max_reply_bytes (announced or
// sent): one diagnostic line and the substitute body (which the error rule
// rejects). Empty when no transfer handle can be made. A transfer ended by
// `give_up` (as for fetch) returns the substitute body without a line.
std::string perform_get(const std::string& url, const std::function<bool()>& give_up = {});

// libcurl write callback: appends size * count bytes to the std::string given
// as user data and accepts them, unless they would take it past
// max_reply_bytes: then it appends nothing and returns 0, which ends the
// transfer.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* body);

// The body handling of fetch, for a body already received: the empty and
// "error" checks, the parse and the member-by-member store, with their
// diagnostic lines.
bool store_reply(const std::string& body);

// The server's base address (scheme, host, port; no trailing slash): the
// HOOPWRIGHT_INFO_SERVER environment variable when set and not empty,
// otherwise the build's setting of the same name.
std::string server_base_address();

// What perform_get returns after a transport failure.
inline constexpr const char* substitute_body = "{\"error\": \"连接服务器失败\"}";

}  // namespace SoftwareInfoClient
