// How the reference server answers over HTTP: each request is routed against
// the current records, every error (the routes', the library's, the front's
// own refusals) is the same JSON error object, and each request leaves one
// access-log line.
#pragma once

#include <functional>
#include <string>

#include "http_front.h"
#include "record_store.h"

namespace info_server {

// Sets the server's routing, error, refusal, exception and logging handlers.
// `store` must outlive the server; `log` takes one line at a time, from any
// thread (the refusals' lines come from the epoll thread: it must not block
// for long).
void install_route_handlers(HttpFront& server, RecordStore& store, std::function<void(const std::string&)> log);

}  // namespace info_server
