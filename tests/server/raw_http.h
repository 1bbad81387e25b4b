// HTTP spoken over raw loopback sockets, for tests that must see the exact
// bytes and headers of the server's replies, several on one connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace raw_http {

using Clock = std::chrono::steady_clock;

inline const std::string get_3 = "GET /api/software/3 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

struct RawReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// The first whole reply at the start of `bytes` (its length taken from
// Content-Length), and how many bytes it spans; nullopt while incomplete.
inline std::optional<std::pair<RawReply, std::size_t>> whole_reply(const std::string& bytes) {
    const auto head_end = bytes.find("\r\n\r\n");
    if (head_end == std::string::npos) return std::nullopt;
    RawReply reply;
    reply.status = std::stoi(bytes.substr(9, 3));
    std::size_t line = bytes.find("\r\n") + 2;
    while (line < head_end) {
        const auto end = bytes.find("\r\n", line);
        const auto colon = bytes.find(':', line);
        std::string name = bytes.substr(line, colon - line);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        reply.headers[name] = bytes.substr(colon + 2, end - colon - 2);
        line = end + 2;
    }
    // A 304 has no body, whatever its headers say.
    const std::size_t length = reply.status == 304 ? 0 : std::stoul(reply.headers.at("content-length"));
    if (bytes.size() < head_end + 4 + length) return std::nullopt;
    reply.body = bytes.substr(head_end + 4, length);
    return std::make_pair(reply, head_end + 4 + length);
}

inline int connect_to(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ADD_FAILURE() << "connect: " << std::strerror(errno);
        if (s >= 0) ::close(s);
        return -1;
    }
    return s;
}

inline bool send_text(int s, const std::string& text) {
    return ::send(s, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Receives into `bytes` until `done(bytes)`, the peer closes or 5 s pass.
// False when the peer closed first.
template <typename Done>
inline bool receive_until(int s, std::string& bytes, Done done) {
    const auto give_up = Clock::now() + std::chrono::seconds(5);
    while (!done(bytes) && Clock::now() < give_up) {
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return done(bytes);
}

// The replies to `count` requests on one connection, in order.
inline std::vector<RawReply> receive_replies(int s, std::size_t count) {
    std::string bytes;
    std::vector<RawReply> replies;
    while (replies.size() < count) {
        if (!receive_until(s, bytes, [](const std::string& b) { return whole_reply(b).has_value(); })) break;
        auto [reply, size] = *whole_reply(bytes);
        replies.push_back(reply);
        bytes.erase(0, size);
    }
    EXPECT_EQ(bytes, "") << "bytes after the last reply";
    return replies;
}

// True when the peer closed the connection (within 5 s) without sending more.
inline bool closed_by_peer(int s) {
    std::string bytes;
    const bool open = receive_until(s, bytes, [](const std::string& b) { return !b.empty(); });
    return !open && bytes.empty();
}

}  // namespace raw_http
