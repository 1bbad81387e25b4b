#include "route_handlers.h"

#include <cstdio>
#include <ctime>
#include <exception>
#include <utility>

#include "info_routes.h"

namespace info_server {
namespace {

// Request paths arrive percent-decoded: keep control bytes, quotes and
// backslashes out of the log line.
std::string printable(const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
        if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string utc_now() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::string access_line(const httplib::Request& req, const httplib::Response& res) {
    return utc_now() + " " + req.remote_addr + " \"" + printable(req.method) + " " + printable(req.path) + "\" " +
           std::to_string(res.status) + " " + std::to_string(res.body.size());
}

const char* reason_phrase(int status) {
    switch (status) {
        case 400: return "bad request";
        case 404: return "not found";
        case 405: return "method not allowed";
        case 408: return "request timeout";
        case 413: return "payload too large";
        case 414: return "URI too long";
        case 416: return "range not satisfiable";
        case 417: return "expectation failed";
        case 431: return "request header fields too large";
        case 500: return "internal error";
        case 501: return "not implemented";
        case 503: return "service unavailable";
        default: return "request failed";
    }
}

// All values of a header that may be sent more than once, as one list.
std::string header_list(const httplib::Request& req, const char* name) {
    std::string list;
    const std::size_t count = req.get_header_value_count(name);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) list += ", ";
        list += req.get_header_value(name, i);
    }
    return list;
}

void answer_from_routes(RecordStore& store, const httplib::Request& req, httplib::Response& res) {
    const auto records = store.current();
    const Reply reply = route_request(req.method, req.path, *records, header_list(req, "If-None-Match"));
    res.status = reply.status;
    if (!reply.allow.empty()) res.set_header("Allow", reply.allow);
    if (!reply.etag.empty()) {
        res.set_header("ETag", reply.etag);
        res.set_header("Cache-Control", record_cache_control);
        res.set_header("Accept-Ranges", "none");
    }
    // A Range never reaches here (the front drops it): every 200 holds
    // the whole record its ETag names.
    if (reply.status != 304) res.set_content(reply.body, json_content_type);
}

}  // namespace

void install_route_handlers(HttpFront& server, RecordStore& store, std::function<void(const std::string&)> log) {
    server.set_pre_routing_handler([&store](const httplib::Request& req, httplib::Response& res) {
        answer_from_routes(store, req, res);
        return httplib::Server::HandlerResponse::Handled;
    });
    // Errors the HTTP layer produces itself (a malformed request line, an
    // over-long URI, ...) get the same JSON error object.
    server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        res.set_content(error_body(reason_phrase(res.status)), json_content_type);
        return httplib::Server::HandlerResponse::Handled;
    }));
    // What the front answers itself, without a worker: the same JSON error
    // object, and an access-log line.
    server.set_refusal_handler([log](const httplib::Request& req, httplib::Response& res) {
        res.set_content(error_body(reason_phrase(res.status)), json_content_type);
        log(access_line(req, res));
    });
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.status = 500;
        res.set_content(error_body("internal error"), json_content_type);
    });
    server.set_logger([log = std::move(log)](const httplib::Request& req, const httplib::Response& res) {
        log(access_line(req, res));
    });
}

}  // namespace info_server
