// The server's connections, spoken to over raw sockets: keep-alive and
// pipelining, a request body ending its connection, and a thousand idle
// connections that hold no worker while new requests are answered.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "info/software_info_client.h"
#include "raw_http.h"
#include "server_process.h"

namespace {

using namespace server_test;
using namespace raw_http;

class InfoServerConnections : public InfoServerBinary {
protected:
    // One server run: pipelined requests on several connections, then SIGTERM.
    void sigterm_while_pipelined_requests_stream();

    const std::string expected_record_3 =
        R"({"announcement":"欢迎使用 Hoopwright！按住快捷键即可完成隔扣，F1 开关工具，F2 切换单手/双手。","id":3,"name":"Hoopwright","version":")" HOOPWRIGHT_PROJECT_VERSION R"("})";
};

TEST_F(InfoServerConnections, KeepAlivePipeliningAndABodyEndingTheConnection) {
    start();
    const int s = connect_to(port);
    ASSERT_GE(s, 0);

    // Two requests in one packet are answered in order on the same connection.
    ASSERT_TRUE(send_text(s, get_3 + "GET /api/software/4 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const auto replies = receive_replies(s, 2);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].status, 200);
    EXPECT_EQ(replies[0].body, expected_record_3);
    EXPECT_EQ(replies[1].status, 404);
    EXPECT_EQ(replies[1].body, R"({"error":"unknown software id"})");
    for (const RawReply& r : replies) {
        EXPECT_EQ(r.headers.count("connection"), 0u);
        EXPECT_EQ(r.headers.at("keep-alive"), "timeout=5, max=100");
    }

    // A request in several pieces is answered once whole.
    ASSERT_TRUE(send_text(s, get_3.substr(0, 10)));
    ASSERT_TRUE(send_text(s, get_3.substr(10)));
    const auto pieced = receive_replies(s, 1);
    ASSERT_EQ(pieced.size(), 1u);
    EXPECT_EQ(pieced[0].body, expected_record_3);

    // The server never reads a body: it answers and ends the connection,
    // rather than read the body as a request.
    ASSERT_TRUE(send_text(s, "POST /api/software/3 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}"));
    const auto posted = receive_replies(s, 1);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].status, 405);
    EXPECT_EQ(posted[0].headers.at("connection"), "close");
    EXPECT_EQ(posted[0].headers.count("keep-alive"), 0u);
    EXPECT_TRUE(closed_by_peer(s));
    ::close(s);

    EXPECT_EQ(server->signal_and_wait(SIGTERM), 0);
    EXPECT_EQ(count_of(server->stderr_text(), " 127.0.0.1 \""), 4u) << server->stderr_text();
}

// The load the issue of idle connections is about: a thousand keep-alive
// connections left idle after their request, a hundred that never sent
// anything and a hundred stalled in the middle of a request. With all of
// them open, new requests are answered; then the server closes each, the
// idle ones after the keep-alive time and the stalled ones after the read
// time-out, without a reply.
TEST_F(InfoServerConnections, IdleConnectionsHoldNoWorker) {
    constexpr std::size_t idle_after_reply = 1000;
    constexpr std::size_t silent = 100;
    constexpr std::size_t stalled = 100;
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 2 * (idle_after_reply + silent + stalled)) {
        GTEST_SKIP() << "the descriptor limit (" << limit.rlim_cur << ") is too low for this load";
    }
    start();

    // Every idle connection gets its reply first: all requests go out, then
    // all replies are gathered.
    std::vector<int> idle(idle_after_reply);
    for (int& s : idle) {
        s = connect_to(port);
        ASSERT_GE(s, 0);
        ASSERT_TRUE(send_text(s, get_3));
    }
    std::vector<std::string> received(idle.size());
    std::size_t answered = 0;
    const auto give_up = Clock::now() + std::chrono::seconds(10);
    std::vector<bool> done(idle.size(), false);
    while (answered < idle.size() && Clock::now() < give_up) {
        std::vector<pollfd> waiting;
        std::vector<std::size_t> which;
        for (std::size_t i = 0; i < idle.size(); ++i) {
            if (!done[i]) {
                waiting.push_back({idle[i], POLLIN, 0});
                which.push_back(i);
            }
        }
        if (::poll(waiting.data(), waiting.size(), 100) <= 0) continue;
        for (std::size_t k = 0; k < waiting.size(); ++k) {
            if (waiting[k].revents == 0) continue;
            const std::size_t i = which[k];
            char buffer[4096];
            const ssize_t n = ::recv(idle[i], buffer, sizeof buffer, 0);
            if (n <= 0) {
                done[i] = true;
                continue;
            }
            received[i].append(buffer, static_cast<std::size_t>(n));
            if (const auto reply = whole_reply(received[i])) {
                done[i] = true;
                answered += reply->first.status == 200 && reply->first.body == expected_record_3 &&
                            reply->second == received[i].size();
            }
        }
    }
    ASSERT_EQ(answered, idle_after_reply);
    const auto idle_since = Clock::now();

    std::vector<int> quiet(silent);
    for (int& s : quiet) {
        s = connect_to(port);
        ASSERT_GE(s, 0);
    }
    std::vector<int> slow(stalled);
    for (int& s : slow) {
        s = connect_to(port);
        ASSERT_GE(s, 0);
        ASSERT_TRUE(send_text(s, get_3.substr(0, 30)));
    }

    // New requests, over new connections, from a plain client and from the
    // program's own.
    for (int i = 0; i < 20; ++i) {
        httplib::Client client("127.0.0.1", port);
        client.set_connection_timeout(std::chrono::seconds(3));
        client.set_read_timeout(std::chrono::seconds(3));
        const auto reply = client.Get("/api/software/3");
        ASSERT_TRUE(reply) << "request " << i << " not answered";
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->body, expected_record_3);
    }
    EXPECT_TRUE(SoftwareInfoClient::fetch(3));
    EXPECT_EQ(software_info, sample_info);
    const auto probes_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - idle_since).count();

    // All of them were still open while those were answered.
    std::vector<int> all = idle;
    all.insert(all.end(), quiet.begin(), quiet.end());
    all.insert(all.end(), slow.begin(), slow.end());
    std::vector<pollfd> open;
    for (const int s : all) open.push_back({s, POLLIN, 0});
    EXPECT_EQ(::poll(open.data(), open.size(), 0), 0) << "a connection was closed or sent bytes";
    const auto threads = std::distance(std::filesystem::directory_iterator("/proc/" + std::to_string(server->pid()) + "/task"),
                                       std::filesystem::directory_iterator());
    EXPECT_LT(threads, 50) << "a thread per connection";

    // Then the server ends each one: a 408 to each stalled request, nothing
    // to the others.
    std::size_t closed = 0;
    std::size_t sent_bytes = 0;
    std::vector<std::string> sent(all.size());
    std::vector<bool> ended(all.size(), false);
    const auto closes_by = Clock::now() + std::chrono::seconds(15);
    while (closed < all.size() && Clock::now() < closes_by) {
        for (std::size_t i = 0; i < all.size(); ++i) open[i] = {ended[i] ? -1 : all[i], POLLIN, 0};
        if (::poll(open.data(), open.size(), 100) <= 0) continue;
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (open[i].revents == 0) continue;
            char buffer[256];
            const ssize_t n = ::recv(all[i], buffer, sizeof buffer, 0);
            if (n > 0) {
                sent[i].append(buffer, static_cast<std::size_t>(n));
            } else {
                ended[i] = true;
                ++closed;
            }
        }
    }
    const auto closed_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - idle_since).count();
    EXPECT_EQ(closed, all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (i < idle.size() + quiet.size()) {
            sent_bytes += sent[i].size();
            continue;
        }
        const auto reply = whole_reply(sent[i]);
        ASSERT_TRUE(reply) << "stalled connection " << i << ": " << sent[i];
        EXPECT_EQ(reply->first.status, 408);
        EXPECT_EQ(reply->first.body, R"({"error":"request timeout"})");
        EXPECT_EQ(reply->first.headers.at("connection"), "close");
        EXPECT_EQ(reply->second, sent[i].size());
    }
    EXPECT_EQ(sent_bytes, 0u);
    for (const int s : all) ::close(s);
    std::printf("%zu idle + %zu silent + %zu stalled connections: 20 requests answered %lld ms after the idle ones "
                "were set up; server threads %ld; all closed by the server after %lld ms\n",
                idle_after_reply, silent, stalled, static_cast<long long>(probes_ms), static_cast<long>(threads),
                static_cast<long long>(closed_ms));

    EXPECT_EQ(server->signal_and_wait(SIGTERM), 0);
    EXPECT_EQ(count_of(server->stderr_text(), "\"GET /api/software/3\" 200 "), idle_after_reply + 21);
    EXPECT_EQ(count_of(server->stderr_text(), " 127.0.0.1 \"GET /api/software/3\" 408 27\n"), stalled)
        << server->stderr_text();
}

// SIGTERM while connections stream pipelined requests, which workers answer
// one after the other without going back to the epoll thread: the stop
// flag is read there while the signal's thread sets it. The server ends
// with exit code 0 (under ThreadSanitizer no report, which would end it
// with 66), and every reply that went out is whole.
void InfoServerConnections::sigterm_while_pipelined_requests_stream() {
    start();
    constexpr int batch = 50;
    std::atomic<std::size_t> answered{0};
    std::atomic<std::size_t> torn{0};
    std::atomic<bool> over{false};
    const auto client = [&] {
        while (!over) {
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                ::close(s);  // stopped: no longer accepting
                return;
            }
            std::string bytes;
            bool open = true;
            while (open && !over) {
                std::string requests;
                for (int i = 0; i < batch; ++i) requests += get_3;
                if (!send_text(s, requests)) break;
                for (int i = 0; i < batch && open; ++i) {
                    open = receive_until(s, bytes, [](const std::string& b) { return whole_reply(b).has_value(); });
                    if (!open) break;
                    const auto [reply, size] = *whole_reply(bytes);
                    torn += reply.status != 200 || reply.body != expected_record_3;
                    bytes.erase(0, size);
                    ++answered;
                }
            }
            torn += !bytes.empty();
            ::close(s);
        }
    };
    std::vector<std::thread> clients;
    for (int i = 0; i < 6; ++i) clients.emplace_back(client);
    const auto give_up = Clock::now() + std::chrono::seconds(20);
    while (answered < 2000 && Clock::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(answered, 2000u);

    const auto signalled = Clock::now();
    const int status = server->signal_and_wait(SIGTERM);
    const auto stop_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled).count();
    over = true;
    for (auto& t : clients) t.join();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(torn, 0u);
    const std::string log_text = server->stderr_text();
    EXPECT_EQ(log_text.find("ThreadSanitizer"), std::string::npos) << log_text;
    EXPECT_NE(log_text.find("stopping on SIGTERM\n"), std::string::npos);
    std::printf("%zu pipelined replies; the server ended %lld ms after SIGTERM\n", answered.load(),
                static_cast<long long>(stop_ms));
}

TEST_F(InfoServerConnections, SigtermWhilePipelinedRequestsStream) {
    // A worker must be in the middle of a pipeline when the flag is set:
    // three rounds make a miss unlikely.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        sigterm_while_pipelined_requests_stream();
        server.reset();
        if (HasFailure()) break;
    }
}

}  // namespace
