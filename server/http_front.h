// The reference server's HTTP front: cpp-httplib parses and answers each
// request, but a connection waits for its next request in one epoll set
// instead of on a worker thread. A worker takes a connection only once a
// whole request head has arrived, so idle keep-alive connections and slow
// senders never hold one, however many there are.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

namespace info_server {

class HttpFront : public httplib::Server {
public:
    struct Limits {
        std::size_t workers;
        std::chrono::seconds keep_alive;     // an idle connection is closed after this
        std::chrono::seconds read_timeout;   // a request, from its first byte, must arrive within this
        std::chrono::seconds write_timeout;  // a reply must be taken by the peer within this
        std::size_t requests_per_connection;
    };

    explicit HttpFront(const Limits& limits);
    ~HttpFront() override;
    HttpFront(const HttpFront&) = delete;
    HttpFront& operator=(const HttpFront&) = delete;

    struct Connection;

private:
    class AcceptQueue;
    class ConnectionStream;

    // Called by the library's accept loop (on its thread, through
    // AcceptQueue) for each new connection: parks it.
    bool process_and_close_socket(socket_t sock) override;

    void park(std::unique_ptr<Connection> connection);
    void run_parker();
    void run_worker();
    void serve(std::unique_ptr<Connection> connection);
    // Closes every connection and ends the threads; requests already handed
    // to a worker are answered first. Idempotent.
    void stop_connections();

    const Limits limits_;
    int epoll_ = -1;
    int wake_ = -1;  // eventfd: the parker's inbox has connections, or stop

    std::mutex inbox_mutex_;
    std::vector<std::unique_ptr<Connection>> inbox_;
    bool parker_gone_ = false;

    std::mutex work_mutex_;
    std::condition_variable work_ready_;
    std::deque<std::unique_ptr<Connection>> work_;
    bool stopping_ = false;

    std::thread parker_;
    std::vector<std::thread> workers_;
};

}  // namespace info_server
