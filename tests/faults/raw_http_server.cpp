#include "raw_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace faults {

bool send_all(int socket, const char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(socket, bytes, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

Reply bytes_then_close(std::string bytes) {
    return {[bytes](int s) { return send_all(s, bytes.data(), bytes.size()); }, false};
}

Reply bytes_then_reset(std::string bytes) {
    return {[bytes](int s) { return send_all(s, bytes.data(), bytes.size()); }, true};
}

RawHttpServer::RawHttpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
}

RawHttpServer::~RawHttpServer() {
    stopping_ = true;
    if (thread_.joinable()) {
        ::shutdown(listener_, SHUT_RDWR);  // wakes the poll in serve_one
        thread_.join();
    }
    close_listener();
}

std::string RawHttpServer::base_address() const { return "http://127.0.0.1:" + std::to_string(port_); }

void RawHttpServer::close_listener() {
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
}

bool RawHttpServer::serve_one(const Reply& reply, int timeout_ms) {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, timeout_ms) != 1 || (waiting.revents & POLLIN) == 0) return false;
    const int s = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0) return false;
    // The request head: up to the blank line (the client sends no body).
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd readable{s, POLLIN, 0};
        if (::poll(&readable, 1, timeout_ms) != 1) break;
        const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    reply.send(s);
    if (reply.reset) {
        const linger abort_on_close{1, 0};
        ::setsockopt(s, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
    }
    ::close(s);
    return true;
}

void RawHttpServer::serve_in_background(Reply reply) {
    thread_ = std::thread([this, reply = std::move(reply)] {
        while (!stopping_) serve_one(reply, 100);
    });
}

}  // namespace faults
