// The reference server's HTTP front: cpp-httplib parses and answers each
// request, but a connection waits for its next request in one epoll set
// instead of on a worker thread. A worker takes a connection only once a
// whole request head has arrived, so idle keep-alive connections and slow
// senders never hold one, however many there are.
//
// What a worker is never given: a head larger than Limits::head_bytes (431),
// a head not whole within the read time-out (408), a whole head while the
// queue for the workers is full (503). The epoll thread answers those
// itself, with one non-blocking write, and closes the connection. Range
// fields are dropped from every head before the library reads it: records
// are a few hundred bytes and are always sent whole.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace info_server {

class HttpFront : public httplib::Server {
public:
    struct Limits {
        std::size_t workers;
        std::size_t queue;       // connections with a whole request waiting for a worker; past it, 503
        std::size_t head_bytes;  // a request head longer than this gets 431
        std::chrono::seconds keep_alive;          // an idle connection is closed after this
        std::chrono::milliseconds read_timeout;   // a head, from its first byte, must arrive within this; else 408
        std::chrono::milliseconds write_timeout;  // a reply must be taken by the peer within this
        std::chrono::milliseconds stop_grace;     // after stop(), queued requests are answered for this long
        std::size_t requests_per_connection;
    };

    // The front's own answers (408, 431, 503): `req` holds the peer's
    // address and, when its request line had arrived, the method and path;
    // `res` holds the status. The handler sets the body (and may log); the
    // front adds Content-Length and "Connection: close". Runs on the epoll
    // thread: it must not block.
    using RefusalHandler = std::function<void(const httplib::Request& req, httplib::Response& res)>;

    explicit HttpFront(const Limits& limits);
    ~HttpFront() override;
    HttpFront(const HttpFront&) = delete;
    HttpFront& operator=(const HttpFront&) = delete;

    // Set before listening.
    void set_refusal_handler(RefusalHandler handler) { refusal_handler_ = std::move(handler); }

    struct Connection;

private:
    class AcceptQueue;
    class ConnectionStream;
    class Parker;  // the epoll thread

    // Called by the library's accept loop (on its thread, through
    // AcceptQueue) for each new connection: parks it.
    bool process_and_close_socket(socket_t sock) override;

    void park(std::unique_ptr<Connection> connection);
    void run_worker();
    void serve(std::unique_ptr<Connection> connection);
    // The reply to a refused request, head and body.
    std::string refusal(int status, const Connection& connection) const;
    // After stop(): the parked connections close at once; requests queued
    // for a worker are answered until stop_grace has passed, the rest are
    // closed unanswered; every write ends by then. Idempotent.
    void stop_connections();
    // When writes end: never after stop() plus stop_grace.
    std::chrono::steady_clock::time_point stop_deadline() const;

    const Limits limits_;
    RefusalHandler refusal_handler_;
    int epoll_ = -1;
    int wake_ = -1;  // eventfd: the parker's inbox has connections, or stop

    std::mutex inbox_mutex_;
    std::vector<std::unique_ptr<Connection>> inbox_;
    bool parker_gone_ = false;

    std::mutex work_mutex_;
    std::condition_variable work_ready_;  // work_ has a connection, or stopping_
    std::condition_variable work_taken_;  // work_ became empty
    std::deque<std::unique_ptr<Connection>> work_;
    bool stopping_ = false;
    // stop_deadline() as a count of steady_clock ticks; max until stop().
    std::atomic<std::chrono::steady_clock::rep> stop_by_;
    std::once_flag stopped_;

    std::thread parker_;
    std::vector<std::thread> workers_;
};

}  // namespace info_server
