#include "http_front.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace info_server {

using Clock = std::chrono::steady_clock;

struct HttpFront::Connection {
    int fd = -1;
    std::string pending;  // received, not yet read by the library
    std::size_t requests_left = 0;
    bool request_started = false;  // some bytes of the next request are in `pending`
    bool peer_done = false;        // the peer sent its last byte
    bool refused = false;          // answered by the parker; what still arrives is dropped
    Clock::time_point deadline;

    ~Connection() {
        if (fd >= 0) {
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
        }
    }
};

namespace {

// A refused connection is shut for writing after its reply, and what the
// peer still sends is read and dropped for this long before it closes:
// closing with unread bytes would reset the connection, and the peer could
// lose the reply.
constexpr auto refused_linger = std::chrono::seconds(2);

// A request head ends with an empty line.
bool has_whole_head(const std::string& bytes, std::size_t from = 0) {
    return bytes.find("\r\n\r\n", from >= 3 ? from - 3 : 0) != std::string::npos;
}

bool starts_with_name(std::string_view line, std::string_view name) {
    if (line.size() < name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
    }
    return true;
}

// Drops the Range fields of the first request head in `bytes`. The library
// would answer 416 to one it cannot parse and cut the body to any other,
// while keeping the 200 that a cache stores as the whole record.
void drop_range_fields(std::string& bytes) {
    std::size_t head_end = bytes.find("\r\n\r\n");
    if (head_end == std::string::npos) return;
    std::size_t line = bytes.find("\r\n") + 2;  // after the request line
    while (line < head_end + 2) {
        const std::size_t line_end = bytes.find("\r\n", line) + 2;
        if (starts_with_name(std::string_view(bytes).substr(line, line_end - line), "range:")) {
            bytes.erase(line, line_end - line);
            head_end -= line_end - line;
        } else {
            line = line_end;
        }
    }
}

const char* status_text(int status) {
    switch (status) {
        case 408: return "Request Timeout";
        case 431: return "Request Header Fields Too Large";
        case 503: return "Service Unavailable";
        default: return "Error";
    }
}

int milliseconds_until(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Waits for `events` on fd until the deadline; false on time-out or error.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, milliseconds_until(deadline));
        if (rc > 0) return true;
        if (rc == 0 && Clock::now() >= deadline) return false;
        if (rc < 0 && errno != EINTR) return false;
    }
}

void address_of(int fd, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size)
                        : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (rc != 0 || ::getnameinfo(reinterpret_cast<sockaddr*>(&address), size, host, sizeof host, service,
                                 sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return;
    }
    ip = host;
    port = std::atoi(service);
}

// Set by the post-routing handler when the reply must end its connection.
thread_local bool close_after_reply = false;

}  // namespace

// The library's accept loop hands each accepted socket to its task queue;
// this one parks it at once, on the accept thread.
class HttpFront::AcceptQueue : public httplib::TaskQueue {
public:
    explicit AcceptQueue(HttpFront& front) : front_(front) {}
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override { front_.stop_connections(); }

private:
    HttpFront& front_;
};

// One request's view of a connection for the library. Its head has fully
// arrived and the library reads no further (the server never reads a
// body), so reads come from the bytes the parker received and never wait
// on the peer. Writes wait at most the write time-out, and never past the
// stop deadline.
class HttpFront::ConnectionStream : public httplib::Stream {
public:
    ConnectionStream(Connection& connection, const HttpFront& front) : connection_(connection), front_(front) {}

    ~ConnectionStream() override { connection_.pending.erase(0, taken_); }

    bool is_readable() const override { return taken_ < connection_.pending.size(); }

    bool is_writable() const override { return wait_for(connection_.fd, POLLOUT, write_deadline()); }

    ssize_t read(char* ptr, size_t size) override {
        const std::size_t buffered = connection_.pending.size() - taken_;
        if (buffered == 0) return connection_.peer_done ? 0 : -1;
        const std::size_t n = std::min(buffered, size);
        std::memcpy(ptr, connection_.pending.data() + taken_, n);
        taken_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        const auto deadline = write_deadline();
        std::size_t sent = 0;
        while (sent < size) {
            const ssize_t n = ::send(connection_.fd, ptr + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!wait_for(connection_.fd, POLLOUT, deadline)) return -1;
            } else {
                return -1;
            }
        }
        return static_cast<ssize_t>(sent);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        address_of(connection_.fd, true, ip, port);
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override {
        address_of(connection_.fd, false, ip, port);
    }

    // The library answers 500 to any descriptor past select()'s limit, as
    // its own streams would overrun an fd_set. This one never uses select(),
    // and the library uses the descriptor for nothing else while a request
    // is answered; past the limit it is not named.
    socket_t socket() const override { return connection_.fd < FD_SETSIZE ? connection_.fd : INVALID_SOCKET; }

private:
    Clock::time_point write_deadline() const {
        return std::min(Clock::now() + front_.limits_.write_timeout, front_.stop_deadline());
    }

    Connection& connection_;
    const HttpFront& front_;
    std::size_t taken_ = 0;
};

// A request held in memory, for priming the library.
class PrimingStream : public httplib::Stream {
public:
    explicit PrimingStream(std::string request) : request_(std::move(request)) {}
    bool is_readable() const override { return taken_ < request_.size(); }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override {
        const std::size_t n = std::min(size, request_.size() - taken_);
        std::memcpy(ptr, request_.data() + taken_, n);
        taken_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char*, size_t size) override { return static_cast<ssize_t>(size); }
    void get_remote_ip_and_port(std::string&, int&) const override {}
    void get_local_ip_and_port(std::string&, int&) const override {}
    socket_t socket() const override { return INVALID_SOCKET; }

private:
    std::string request_;
    std::size_t taken_ = 0;
};

// The epoll thread. It owns every parked connection: one waiting for its
// next request, one whose head is arriving, one refused and lingering. Each
// round it reads what arrived, hands whole heads to the workers, parks the
// connections new or back from a worker, and expires what waited too long.
class HttpFront::Parker {
public:
    explicit Parker(HttpFront& front) : front_(front) {}

    void run() {
        std::vector<epoll_event> events(256);
        for (;;) {
            const int timeout = deadlines_.empty() ? -1 : milliseconds_until(deadlines_.begin()->first);
            const int ready = ::epoll_wait(front_.epoll_, events.data(), static_cast<int>(events.size()), timeout);
            if (ready < 0 && errno != EINTR) break;
            for (int i = 0; i < ready; ++i) on_readable(events[static_cast<std::size_t>(i)].data.fd);
            std::vector<std::unique_ptr<Connection>> arrived;
            if (!take_inbox(arrived)) break;  // the parked and arrived connections close here
            admit(arrived);
            expire();
        }
    }

private:
    void on_readable(int fd) {
        if (fd == front_.wake_) {
            std::uint64_t count;
            [[maybe_unused]] const auto got = ::read(front_.wake_, &count, sizeof count);
            return;
        }
        const auto it = parked_.find(fd);
        if (it == parked_.end()) return;
        Connection& c = *it->second;
        if (c.refused) {
            if (drop_input(fd)) forget(fd);
            return;
        }
        const std::size_t had = c.pending.size();
        const bool gone = read_head(c);
        if (has_whole_head(c.pending, had)) {
            hand_over(fd);
        } else if (gone) {
            forget(fd);  // closes it
        } else if (c.pending.size() >= front_.limits_.head_bytes) {
            refuse(fd, 431);
        } else if (c.peer_done) {
            forget(fd);
        } else if (!c.request_started && !c.pending.empty()) {
            c.request_started = true;
            set_deadline(c, Clock::now() + front_.limits_.read_timeout);
        }
    }

    // Reads what a refused connection still sends and drops it; a bounded
    // amount per wake-up, the others come first. True once the peer is gone.
    static bool drop_input(int fd) {
        char buffer[4096];
        for (int reads = 0; reads < 16; ++reads) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) continue;
            return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
        }
        return false;
    }

    // Appends what has arrived to `pending`, never beyond the head limit:
    // what lies beyond is either not needed yet or refused. True when the
    // connection failed.
    bool read_head(Connection& c) const {
        char buffer[4096];
        const std::size_t limit = front_.limits_.head_bytes;
        while (c.pending.size() < limit) {
            const std::size_t room = std::min(sizeof buffer, limit - c.pending.size());
            const ssize_t n = ::recv(c.fd, buffer, room, MSG_DONTWAIT);
            if (n > 0) {
                c.pending.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0) {
                c.peer_done = true;
                return false;
            } else if (errno != EINTR) {
                return errno != EAGAIN && errno != EWOULDBLOCK;
            }
        }
        return false;
    }

    // Answered here, in one write that does not wait (the reply is a few
    // hundred bytes: a socket that cannot take it is closed anyway).
    void refuse(int fd, int status) {
        Connection& c = *parked_.at(fd);
        const std::string reply = front_.refusal(status, c);
        const ssize_t sent = ::send(fd, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent != static_cast<ssize_t>(reply.size()) || ::shutdown(fd, SHUT_WR) != 0 || c.peer_done) {
            forget(fd);  // closes it
            return;
        }
        c.refused = true;
        c.pending.clear();
        c.pending.shrink_to_fit();
        set_deadline(c, Clock::now() + refused_linger);
    }

    // To the workers' queue, or 503 when it is full.
    void hand_over(int fd) {
        {
            std::unique_lock lock(front_.work_mutex_);
            if (front_.work_.size() < front_.limits_.queue) {
                front_.work_.push_back(forget(fd));
                lock.unlock();
                front_.work_ready_.notify_one();
                return;
            }
        }
        refuse(fd, 503);
    }

    // Takes the connections parked since the last round. False once the
    // front stops: from then on park() closes what it is given.
    bool take_inbox(std::vector<std::unique_ptr<Connection>>& arrived) {
        bool stop;
        std::lock_guard lock(front_.inbox_mutex_);
        arrived.swap(front_.inbox_);
        {
            std::lock_guard work_lock(front_.work_mutex_);
            stop = front_.stopping_;
        }
        if (stop) front_.parker_gone_ = true;
        return !stop;
    }

    // Parks new connections and those back from a worker: a started
    // request must be whole within the read time-out, an idle connection
    // may wait the keep-alive time.
    void admit(std::vector<std::unique_ptr<Connection>>& arrived) {
        const auto now = Clock::now();
        for (auto& connection : arrived) {
            Connection& c = *connection;
            const int fd = c.fd;
            c.request_started = !c.pending.empty();
            c.deadline = now + (c.request_started
                                    ? std::chrono::duration_cast<Clock::duration>(front_.limits_.read_timeout)
                                    : std::chrono::duration_cast<Clock::duration>(front_.limits_.keep_alive));
            epoll_event event{};
            event.events = EPOLLIN | EPOLLRDHUP;
            event.data.fd = fd;
            if (::epoll_ctl(front_.epoll_, EPOLL_CTL_ADD, fd, &event) != 0) continue;  // closes it
            deadlines_.insert({c.deadline, fd});
            parked_.emplace(fd, std::move(connection));
        }
    }

    // Idle past the keep-alive time: closed without a reply. A request
    // not whole in time: 408. A refused one: closed after its linger.
    void expire() {
        while (!deadlines_.empty() && deadlines_.begin()->first <= Clock::now()) {
            const int fd = deadlines_.begin()->second;
            const Connection& c = *parked_.at(fd);
            if (c.request_started && !c.refused) {
                refuse(fd, 408);
            } else {
                forget(fd);
            }
        }
    }

    // Unparks a connection; closes it unless the caller keeps it.
    std::unique_ptr<Connection> forget(int fd) {
        const auto it = parked_.find(fd);
        deadlines_.erase({it->second->deadline, fd});
        ::epoll_ctl(front_.epoll_, EPOLL_CTL_DEL, fd, nullptr);
        auto connection = std::move(it->second);
        parked_.erase(it);
        return connection;
    }

    void set_deadline(Connection& c, Clock::time_point deadline) {
        deadlines_.erase({c.deadline, c.fd});
        c.deadline = deadline;
        deadlines_.insert({deadline, c.fd});
    }

    HttpFront& front_;
    std::unordered_map<int, std::unique_ptr<Connection>> parked_;
    std::set<std::pair<Clock::time_point, int>> deadlines_;  // each parked connection's, soonest first
};

HttpFront::HttpFront(const Limits& limits) : limits_(limits), stop_by_(Clock::time_point::max().time_since_epoch().count()) {
    // The library makes function-local statics on its request path (the
    // known methods) at first use. That is thread-safe,
    // but the guard checks inside the library are invisible to
    // ThreadSanitizer, which would report the workers' first requests as
    // races: one request answered here, before any thread or handler
    // exists, makes them first.
    {
        PrimingStream priming("GET / HTTP/1.1\r\n\r\n");
        bool closed = false;
        process_request(priming, true, closed, nullptr);
    }

    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epoll_ < 0 || wake_ < 0) throw std::runtime_error(std::string("epoll: ") + std::strerror(errno));
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = wake_;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);

    set_keep_alive_timeout(limits.keep_alive.count());
    set_keep_alive_max_count(limits.requests_per_connection);
    set_read_timeout(limits.read_timeout);
    set_write_timeout(limits.write_timeout);
    new_task_queue = [this] { return new AcceptQueue(*this); };

    set_post_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        // A 304 has no body, and any Content-Length it carries must be that
        // of the full reply: the library's "0" would be wrong. None is sent.
        if (res.status == 304) res.headers.erase("Content-Length");
        // The server never reads a request body: a reply to a request that
        // has one ends the connection, else the body would be read as the
        // next request.
        const bool has_body = (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0") ||
                              req.has_header("Transfer-Encoding");
        if (!has_body) return;
        res.headers.erase("Keep-Alive");
        if (res.get_header_value("Connection") != "close") res.set_header("Connection", "close");
        close_after_reply = true;
    });

    parker_ = std::thread([this] { Parker(*this).run(); });
    for (std::size_t i = 0; i < limits.workers; ++i) workers_.emplace_back([this] { run_worker(); });
}

HttpFront::~HttpFront() {
    stop_connections();
    ::close(wake_);
    ::close(epoll_);
}

bool HttpFront::process_and_close_socket(socket_t sock) {
    // Replies leave in two small writes (head, body); without this each
    // keep-alive reply waits ~40 ms for the peer's delayed acknowledgement.
    const int yes = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    auto connection = std::make_unique<Connection>();
    connection->fd = sock;
    connection->requests_left = limits_.requests_per_connection;
    park(std::move(connection));
    return true;
}

void HttpFront::park(std::unique_ptr<Connection> connection) {
    // A connection back from a worker keeps only what it has not answered.
    if (connection->pending.empty()) connection->pending.shrink_to_fit();
    {
        std::lock_guard lock(inbox_mutex_);
        if (parker_gone_) return;  // the connection closes here
        inbox_.push_back(std::move(connection));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
}

std::string HttpFront::refusal(int status, const Connection& connection) const {
    httplib::Request req;
    httplib::Response res;
    res.status = status;
    address_of(connection.fd, true, req.remote_addr, req.remote_port);
    const auto line_end = connection.pending.find("\r\n");
    if (line_end != std::string::npos) {
        const std::string_view line = std::string_view(connection.pending).substr(0, line_end);
        const auto method_end = line.find(' ');
        const auto target_end = line.rfind(' ');
        if (method_end != std::string_view::npos && target_end > method_end) {
            req.method = line.substr(0, method_end);
            req.path = line.substr(method_end + 1, target_end - method_end - 1);
        }
    }
    if (refusal_handler_) refusal_handler_(req, res);

    std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + status_text(status) + "\r\n";
    for (const auto& [name, value] : res.headers) reply += name + ": " + value + "\r\n";
    reply += "Content-Length: " + std::to_string(res.body.size()) + "\r\nConnection: close\r\n\r\n";
    return reply + res.body;
}

void HttpFront::run_worker() {
    for (;;) {
        std::unique_ptr<Connection> connection;
        {
            std::unique_lock lock(work_mutex_);
            work_ready_.wait(lock, [this] { return stopping_ || !work_.empty(); });
            if (work_.empty()) return;  // stopping, nothing left to answer
            connection = std::move(work_.front());
            work_.pop_front();
            if (work_.empty()) work_taken_.notify_all();
        }
        serve(std::move(connection));
    }
}

void HttpFront::serve(std::unique_ptr<Connection> connection) {
    for (;;) {
        bool stopping;
        {
            std::lock_guard lock(work_mutex_);
            stopping = stopping_;
        }
        const bool last = connection->requests_left <= 1 || stopping;
        bool peer_asked_to_close = false;
        close_after_reply = false;
        drop_range_fields(connection->pending);
        bool answered;
        {
            ConnectionStream stream(*connection, *this);
            answered = process_request(stream, last, peer_asked_to_close, nullptr);
        }
        const bool next_head_waiting = has_whole_head(connection->pending);
        --connection->requests_left;
        if (!answered || last || peer_asked_to_close || close_after_reply) return;  // closes it
        if (!next_head_waiting) break;
        // A pipelined request is already here: answer it on this worker.
    }
    park(std::move(connection));
}

Clock::time_point HttpFront::stop_deadline() const {
    return Clock::time_point(Clock::duration(stop_by_.load()));
}

void HttpFront::stop_connections() {
    std::call_once(stopped_, [this] {
        const auto deadline = Clock::now() + limits_.stop_grace;
        {
            std::lock_guard lock(work_mutex_);
            stopping_ = true;
            stop_by_ = deadline.time_since_epoch().count();
        }
        work_ready_.notify_all();
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
        if (parker_.joinable()) parker_.join();

        // What the workers have not taken by the deadline closes unanswered.
        std::deque<std::unique_ptr<Connection>> left;
        {
            std::unique_lock lock(work_mutex_);
            work_taken_.wait_until(lock, deadline, [this] { return work_.empty(); });
            left.swap(work_);
        }
        left.clear();
        for (auto& worker : workers_) {
            if (worker.joinable()) worker.join();
        }
        std::lock_guard lock(inbox_mutex_);
        inbox_.clear();  // parked by a worker after the parker ended
    });
}

}  // namespace info_server
