// hoopwright-info-server: answers GET /api/software/{id} from a records file.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

#include "http_front.h"
#include "info_routes.h"
#include "record_export.h"
#include "record_store.h"

namespace {

constexpr const char* usage =
    "Usage: hoopwright-info-server [--listen ADDR] [--port N] [--records FILE]\n"
    "       hoopwright-info-server [--records FILE] --export DIR\n"
    "\n"
    "Serves GET /api/software/{id} from FILE, a JSON array of records\n"
    "{\"id\": 3, \"name\": ..., \"version\": ..., \"announcement\": ...}.\n"
    "The file is read again whenever it changes; while it is broken the last\n"
    "good records keep being served.\n"
    "\n"
    "  --listen ADDR   address to listen on (default 127.0.0.1, this machine only;\n"
    "                  0.0.0.0 exposes the server to the network)\n"
    "  --port N        port (default 8080; 0 picks a free one); a port another\n"
    "                  program listens on is an error, never shared\n"
    "  --records FILE  records file (default records.json)\n"
    "  --export DIR    serve nothing: write each record to DIR/api/software/ID,\n"
    "                  the exact bytes a GET of /api/software/ID answers, for a\n"
    "                  static host or CDN (files of ids no longer in FILE stay)\n"
    "  --help          this text\n"
    "\n"
    "A record's reply carries a strong ETag and \"Cache-Control: public,\n"
    "max-age=300\"; a request whose If-None-Match names its ETag gets 304.\n"
    "Connections are kept open between requests (HTTP keep-alive) and closed\n"
    "after 5 s without a request. A request head over 16 KiB gets 431, one not\n"
    "fully arrived 5 s after its first byte 408, and one that finds 1,024\n"
    "requests already waiting for an answer 503; each of those ends its\n"
    "connection. A Range header is ignored: a record is always sent whole.\n"
    "\n"
    "Prints \"listening on http://ADDR:PORT\" on stdout once ready, one access-log\n"
    "line per request on stderr, and ends on SIGINT or SIGTERM: it stops\n"
    "accepting at once and answers the requests already waiting for up to 2 s.\n";

// Room for a burst of new connections while the accept loop is busy; the
// library's own listen() queues only 5, and the kernel drops SYNs beyond the
// queue (the client then retries after a second). The kernel caps it at
// net.core.somaxconn.
constexpr int listen_backlog = 1024;

// Connections wait for their next request without a worker, so a few
// workers answer for any number of connections; they only ever parse a
// request that has fully arrived and copy a prepared reply. A waiting
// connection holds at most one head (16 KiB, twice the library's limit on
// the request line, so an over-long path still gets its 414), and so does
// each place in the queue.
info_server::HttpFront::Limits connection_limits() {
    using namespace std::chrono_literals;
    return {
        .workers = std::max(4u, std::thread::hardware_concurrency()),
        .queue = 1024,
        .head_bytes = 16 * 1024,
        .keep_alive = 5s,
        .read_timeout = 5s,
        .write_timeout = 5s,
        .stop_grace = 2s,
        .requests_per_connection = 100,
    };
}

// Every open connection is a descriptor: take the whole allowance the
// system grants rather than the usual 1,024 a shell starts with.
void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

std::mutex log_mutex;

void log_line(const std::string& line) {
    std::lock_guard lock(log_mutex);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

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

void log_access(const httplib::Request& req, const httplib::Response& res) {
    log_line(utc_now() + " " + req.remote_addr + " \"" + printable(req.method) + " " + printable(req.path) +
             "\" " + std::to_string(res.status) + " " + std::to_string(res.body.size()));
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

bool parse_port(const char* text, int& port) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 0 || value > 65535) return false;
    port = static_cast<int>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string listen_address = "127.0.0.1";
    int port = 8080;
    std::string records_file = "records.json";
    std::string export_dir;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return 0;
        } else if (arg == "--listen" && has_value) {
            listen_address = argv[++i];
        } else if (arg == "--port" && has_value) {
            if (!parse_port(argv[++i], port)) {
                std::fprintf(stderr, "hoopwright-info-server: bad port '%s'\n", argv[i]);
                return 2;
            }
        } else if (arg == "--records" && has_value) {
            records_file = argv[++i];
        } else if (arg == "--export" && has_value && argv[i + 1][0] != '\0') {
            export_dir = argv[++i];
        } else {
            std::fprintf(stderr, "hoopwright-info-server: unknown or incomplete option '%s'\n\n%s", arg.c_str(), usage);
            return 2;
        }
    }

    info_server::RecordStore store(records_file, log_line);
    if (!store.load()) return 1;

    if (!export_dir.empty()) {
        const auto records = store.current();
        try {
            info_server::export_records(*records, export_dir);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "hoopwright-info-server: cannot export the records: %s\n", e.what());
            return 1;
        }
        std::printf("exported %zu record(s) to %s\n", records->size(),
                    info_server::exported_file(export_dir, 0).parent_path().c_str());
        return 0;
    }

    // The signals are taken by one waiting thread; every other thread,
    // including the server's workers started later, inherits the mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    raise_descriptor_limit();
    info_server::HttpFront server(connection_limits());
    server.set_pre_routing_handler([&store](const httplib::Request& req, httplib::Response& res) {
        const auto records = store.current();
        const info_server::Reply reply =
            info_server::route_request(req.method, req.path, *records, header_list(req, "If-None-Match"));
        res.status = reply.status;
        if (!reply.allow.empty()) res.set_header("Allow", reply.allow);
        if (!reply.etag.empty()) {
            res.set_header("ETag", reply.etag);
            res.set_header("Cache-Control", info_server::record_cache_control);
            res.set_header("Accept-Ranges", "none");
        }
        // A Range never reaches here (the front drops it): every 200 holds
        // the whole record its ETag names.
        if (reply.status != 304) res.set_content(reply.body, info_server::json_content_type);
        return httplib::Server::HandlerResponse::Handled;
    });
    // Errors the HTTP layer produces itself (a malformed request line, an
    // over-long URI, ...) get the same JSON error object.
    server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        res.set_content(info_server::error_body(reason_phrase(res.status)),
                        info_server::json_content_type);
        return httplib::Server::HandlerResponse::Handled;
    }));
    // What the front answers itself, without a worker: the same JSON error
    // object, and an access-log line.
    server.set_refusal_handler([](const httplib::Request& req, httplib::Response& res) {
        res.set_content(info_server::error_body(reason_phrase(res.status)), info_server::json_content_type);
        log_access(req, res);
    });
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.status = 500;
        res.set_content(info_server::error_body("internal error"), info_server::json_content_type);
    });
    server.set_logger(log_access);

    // The library's default also sets SO_REUSEPORT, which lets a second
    // server bind the same port and the kernel split the requests between
    // them: a stale server would go on answering. SO_REUSEADDR alone still
    // allows a restart over connections in TIME_WAIT, and a taken port fails.
    int listen_socket = -1;  // the last socket the library tried to bind
    server.set_socket_options([&listen_socket](int sock) {
        const int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listen_socket = sock;
    });

    errno = 0;
    int bound_port = port;
    if (port == 0) {
        bound_port = server.bind_to_any_port(listen_address);
        if (bound_port < 0) bound_port = 0;
    } else if (!server.bind_to_port(listen_address, port)) {
        bound_port = 0;
    }
    if (bound_port == 0) {
        const int bind_error = errno;
        if (bind_error == EADDRINUSE) {
            std::fprintf(stderr,
                         "hoopwright-info-server: cannot listen on %s port %d: the port is already in use "
                         "(another server is listening there)\n",
                         listen_address.c_str(), port);
        } else {
            std::fprintf(stderr, "hoopwright-info-server: cannot listen on %s port %d%s%s\n", listen_address.c_str(),
                         port, bind_error != 0 ? ": " : "", bind_error != 0 ? std::strerror(bind_error) : "");
        }
        return 1;
    }
    // listen() again on the bound socket only changes its queue length.
    if (::listen(listen_socket, listen_backlog) != 0) {
        std::fprintf(stderr, "hoopwright-info-server: cannot set the listen backlog: %s\n", std::strerror(errno));
        return 1;
    }
    const bool ipv6 = listen_address.find(':') != std::string::npos;
    std::printf("listening on http://%s%s%s:%d\n", ipv6 ? "[" : "", listen_address.c_str(), ipv6 ? "]" : "",
                bound_port);
    std::fflush(stdout);

    std::atomic<bool> listen_over{false};
    std::thread signal_waiter([&] {
        int signal_number = 0;
        sigwait(&stop_signals, &signal_number);
        if (listen_over) return;
        log_line(std::string("stopping on ") + (signal_number == SIGINT ? "SIGINT" : "SIGTERM"));
        // stop() is a no-op until the accept loop runs.
        while (!server.is_running() && !listen_over) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        server.stop();
    });

    const bool listened = server.listen_after_bind();
    listen_over = true;
    pthread_kill(signal_waiter.native_handle(), SIGTERM);  // wakes the waiter if no signal came
    signal_waiter.join();
    return listened ? 0 : 1;
}
