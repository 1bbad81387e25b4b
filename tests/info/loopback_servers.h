// HTTP servers on 127.0.0.1 for the client tests: one that answers each path
// with a scripted status and body, and a raw socket one for replies no HTTP
// library would send (cut short, or no answer at all).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace loopback {

struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
};

struct SeenRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Values of a header, by case-insensitive name.
    std::vector<std::string> header(const std::string& name) const;
};

// Answers every request for a scripted path with its reply, anything else
// with 599 and an empty body.
class ScriptedServer {
public:
    ScriptedServer();
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    void script(const std::string& path, Reply reply);
    std::string base_address() const;  // "http://127.0.0.1:<port>"
    std::vector<SeenRequest> requests() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Accepts connections, reads each request head and then sends `bytes`
// verbatim; afterwards it closes the connection, or with `hold_open` keeps it
// open and silent until the server is destroyed.
class RawServer {
public:
    RawServer(std::string bytes, bool hold_open);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    std::string base_address() const;
    int accepted() const;

private:
    void serve();

    std::string bytes_;
    bool hold_open_;
    int port_ = 0;  // set by the listener's creation, so declared first
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::vector<int> held_;
    std::thread thread_;
};

// A loopback port on which nothing listens (it was free a moment ago).
int unused_port();

}  // namespace loopback
