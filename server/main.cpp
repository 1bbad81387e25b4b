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
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "http_front.h"
#include "record_export.h"
#include "record_store.h"
#include "route_handlers.h"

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

// The server's log: one line at a time on stderr, from any thread.
void log_line(const std::string& line) {
    std::lock_guard lock(log_mutex);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

bool parse_port(const char* text, int& port) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 0 || value > 65535) return false;
    port = static_cast<int>(value);
    return true;
}

struct Options {
    std::string listen_address = "127.0.0.1";
    int port = 8080;
    std::string records_file = "records.json";
    std::string export_dir;  // set: export the records instead of serving them
};

// Reads the command line into `options`. Gives the exit status when there is
// nothing more to do: 0 after --help (the usage printed), 2 after a bad or
// incomplete option (the fault printed).
std::optional<int> parse_options(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return 0;
        } else if (arg == "--listen" && has_value) {
            options.listen_address = argv[++i];
        } else if (arg == "--port" && has_value) {
            if (!parse_port(argv[++i], options.port)) {
                std::fprintf(stderr, "hoopwright-info-server: bad port '%s'\n", argv[i]);
                return 2;
            }
        } else if (arg == "--records" && has_value) {
            options.records_file = argv[++i];
        } else if (arg == "--export" && has_value && argv[i + 1][0] != '\0') {
            options.export_dir = argv[++i];
        } else {
            std::fprintf(stderr, "hoopwright-info-server: unknown or incomplete option '%s'\n\n%s", arg.c_str(), usage);
            return 2;
        }
    }
    return std::nullopt;
}

// --export: writes the loaded records under `dir`; gives the exit status.
int export_to(info_server::RecordStore& store, const std::string& dir) {
    const auto records = store.current();
    try {
        info_server::export_records(*records, dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hoopwright-info-server: cannot export the records: %s\n", e.what());
        return 1;
    }
    std::printf("exported %zu record(s) to %s\n", records->size(),
                info_server::exported_file(dir, 0).parent_path().c_str());
    return 0;
}

// Blocks SIGINT and SIGTERM in the calling thread, so that every thread
// started after it (the server's workers included) inherits the mask and
// only the StopOnSignal waiter takes them; a peer that hangs up mid-reply
// must not end the process.
sigset_t block_stop_signals() {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return stop_signals;
}

// Binds the listening socket to the options' address and port (0: a free
// one) with the long backlog. Gives the bound port, or prints why not.
std::optional<int> bind_listener(info_server::HttpFront& server, const Options& options) {
    // The library's default also sets SO_REUSEPORT, which lets a second
    // server bind the same port and the kernel split the requests between
    // them: a stale server would go on answering. SO_REUSEADDR alone still
    // allows a restart over connections in TIME_WAIT, and a taken port fails.
    const auto listen_socket = std::make_shared<int>(-1);  // the last socket the library tried to bind
    server.set_socket_options([listen_socket](int sock) {
        const int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        *listen_socket = sock;
    });

    const std::string& address = options.listen_address;
    const int port = options.port;
    errno = 0;
    int bound_port = port;
    if (port == 0) {
        bound_port = server.bind_to_any_port(address);
        if (bound_port < 0) bound_port = 0;
    } else if (!server.bind_to_port(address, port)) {
        bound_port = 0;
    }
    if (bound_port == 0) {
        const int bind_error = errno;
        if (bind_error == EADDRINUSE) {
            std::fprintf(stderr,
                         "hoopwright-info-server: cannot listen on %s port %d: the port is already in use "
                         "(another server is listening there)\n",
                         address.c_str(), port);
        } else {
            std::fprintf(stderr, "hoopwright-info-server: cannot listen on %s port %d%s%s\n", address.c_str(), port,
                         bind_error != 0 ? ": " : "", bind_error != 0 ? std::strerror(bind_error) : "");
        }
        return std::nullopt;
    }
    // listen() again on the bound socket only changes its queue length.
    if (::listen(*listen_socket, listen_backlog) != 0) {
        std::fprintf(stderr, "hoopwright-info-server: cannot set the listen backlog: %s\n", std::strerror(errno));
        return std::nullopt;
    }
    return bound_port;
}

void announce(const std::string& address, int port) {
    const bool ipv6 = address.find(':') != std::string::npos;
    std::printf("listening on http://%s%s%s:%d\n", ipv6 ? "[" : "", address.c_str(), ipv6 ? "]" : "", port);
    std::fflush(stdout);
}

// Stops the server on the first SIGINT or SIGTERM, taken by a thread of its
// own (the signals are blocked everywhere else). Ends its thread when
// destroyed; a signal after the listen loop ended is ignored.
class StopOnSignal {
public:
    StopOnSignal(const sigset_t& signals, info_server::HttpFront& server)
        : signals_(signals), server_(server), waiter_([this] { wait(); }) {}

    ~StopOnSignal() {
        listen_over_ = true;
        pthread_kill(waiter_.native_handle(), SIGTERM);  // wakes the waiter if no signal came
        waiter_.join();
    }

    StopOnSignal(const StopOnSignal&) = delete;
    StopOnSignal& operator=(const StopOnSignal&) = delete;

private:
    void wait() {
        int signal_number = 0;
        sigwait(&signals_, &signal_number);
        if (listen_over_) return;
        log_line(std::string("stopping on ") + (signal_number == SIGINT ? "SIGINT" : "SIGTERM"));
        // stop() is a no-op until the accept loop runs.
        while (!server_.is_running() && !listen_over_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        server_.stop();
    }

    const sigset_t signals_;
    info_server::HttpFront& server_;
    std::atomic<bool> listen_over_{false};
    std::thread waiter_;  // last: starts once the members above are set
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (const auto exit_status = parse_options(argc, argv, options)) return *exit_status;

    info_server::RecordStore store(options.records_file, log_line);
    if (!store.load()) return 1;
    if (!options.export_dir.empty()) return export_to(store, options.export_dir);

    const sigset_t stop_signals = block_stop_signals();
    raise_descriptor_limit();
    info_server::HttpFront server(connection_limits());
    info_server::install_route_handlers(server, store, log_line);
    const auto bound_port = bind_listener(server, options);
    if (!bound_port) return 1;
    announce(options.listen_address, *bound_port);

    bool listened;
    {
        const StopOnSignal stop_on_signal(stop_signals, server);
        listened = server.listen_after_bind();
    }
    return listened ? 0 : 1;
}
