#include "loopback_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <strings.h>

#include <httplib.h>

namespace loopback {

std::vector<std::string> SeenRequest::header(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0) values.push_back(value);
    }
    return values;
}

struct ScriptedServer::Impl {
    httplib::Server server;
    int port = 0;
    std::thread thread;
    mutable std::mutex mutex;
    std::vector<std::pair<std::string, Reply>> scripts;
    std::vector<SeenRequest> seen;
};

ScriptedServer::ScriptedServer() : impl_(std::make_unique<Impl>()) {
    Impl& s = *impl_;
    s.server.set_pre_routing_handler([&s](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(s.mutex);
        SeenRequest seen{req.method, req.target, {}, req.body};
        for (const auto& header : req.headers) seen.headers.push_back(header);
        s.seen.push_back(std::move(seen));
        res.status = 599;
        for (const auto& [path, reply] : s.scripts) {
            if (path != req.path) continue;
            res.status = reply.status;
            for (const auto& [name, value] : reply.headers) res.set_header(name, value);
            res.set_content(reply.body, reply.content_type);
        }
        return httplib::Server::HandlerResponse::Handled;
    });
    s.port = s.server.bind_to_any_port("127.0.0.1");
    if (s.port <= 0) throw std::runtime_error("test server: cannot bind a loopback port");
    s.thread = std::thread([&s] { s.server.listen_after_bind(); });
    // stop() only works once the accept loop runs.
    while (!s.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ScriptedServer::~ScriptedServer() {
    impl_->server.stop();
    impl_->thread.join();
}

void ScriptedServer::script(const std::string& path, Reply reply) {
    std::lock_guard lock(impl_->mutex);
    impl_->scripts.emplace_back(path, std::move(reply));
}

std::string ScriptedServer::base_address() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port);
}

std::vector<SeenRequest> ScriptedServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->seen;
}

namespace {

int loopback_listener(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("test server: socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("test server: cannot listen on loopback");
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Waits up to 50 ms for fd to become readable.
bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 50) > 0;
}

}  // namespace

RawServer::RawServer(std::string bytes, bool hold_open)
    : bytes_(std::move(bytes)), hold_open_(hold_open), listener_(loopback_listener(port_)) {
    thread_ = std::thread([this] { serve(); });
}

RawServer::~RawServer() {
    stopping_ = true;
    thread_.join();
    for (const int fd : held_) ::close(fd);
    ::close(listener_);
}

std::string RawServer::base_address() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

int RawServer::accepted() const {
    return accepted_;
}

void RawServer::serve() {
    while (!stopping_) {
        if (!readable(listener_)) continue;
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) continue;
        ++accepted_;
        std::string head;
        char buffer[4096];
        while (!stopping_ && head.find("\r\n\r\n") == std::string::npos) {
            if (!readable(fd)) continue;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        std::size_t sent = 0;
        while (sent < bytes_.size()) {
            const ssize_t n = ::send(fd, bytes_.data() + sent, bytes_.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        if (hold_open_) {
            held_.push_back(fd);
        } else {
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
        }
    }
}

int unused_port() {
    int port = 0;
    ::close(loopback_listener(port));
    return port;
}

}  // namespace loopback
