// A loopback HTTP "server" for faults no HTTP library would produce: for each
// connection it reads the request head, then sends scripted bytes and ends
// the connection with a close or a reset. It can run on a thread of its own
// or be driven step by step on the caller's thread (so that a test can fork a
// client first and keep the parent single-threaded).
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>

namespace faults {

struct Reply {
    // Sends the reply's bytes; false stops sending (the peer went away).
    std::function<bool(int socket)> send;
    bool reset = false;  // end with RST instead of FIN
};

// Sends all of `bytes`; false when the peer is gone.
bool send_all(int socket, const char* bytes, std::size_t size);
Reply bytes_then_close(std::string bytes);
Reply bytes_then_reset(std::string bytes);

class RawHttpServer {
public:
    RawHttpServer();  // listens on 127.0.0.1, a free port
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    std::string base_address() const;  // "http://127.0.0.1:<port>"

    // Waits up to `timeout_ms` for one connection, reads its request head and
    // answers with `reply`. False when no connection came.
    bool serve_one(const Reply& reply, int timeout_ms);

    // Answers every connection with `reply` on a thread until destroyed.
    void serve_in_background(Reply reply);

    // Closes the listening socket (for a forked child that only connects).
    void close_listener();

private:
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace faults
