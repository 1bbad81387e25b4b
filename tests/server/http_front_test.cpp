// The HTTP front in-process, with one worker that a request can hold: what
// the front answers by itself (431, 408, 503) arrives while that worker is
// busy and never reaches a handler, and stop() ends queued connections by
// its deadline.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "http_front.h"
#include "raw_http.h"

namespace {

using namespace raw_http;
using namespace std::chrono_literals;

std::string get(const std::string& path, const std::string& extra_headers = "") {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers + "\r\n";
}

class HttpFrontTest : public ::testing::Test {
protected:
    info_server::HttpFront::Limits limits{
        .workers = 1,
        .queue = 2,
        .head_bytes = 1024,
        .keep_alive = 5s,
        .read_timeout = 300ms,
        .write_timeout = 1s,
        .stop_grace = 300ms,
        .requests_per_connection = 100,
    };
    std::unique_ptr<info_server::HttpFront> front;
    std::thread listener;
    int port = 0;

    // GET /hold waits here until release(); every request a handler sees is
    // counted by path.
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    int holding = 0;
    std::vector<std::string> handled;
    std::vector<int> refused;

    void start() {
        front = std::make_unique<info_server::HttpFront>(limits);
        front->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            std::unique_lock lock(mutex);
            handled.push_back(req.path);
            if (req.path == "/hold") {
                ++holding;
                changed.notify_all();
                changed.wait(lock, [this] { return released; });
            }
            res.set_content(req.path, "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        });
        front->set_refusal_handler([this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            refused.push_back(res.status);
            res.set_content("refused " + req.method + " " + req.path, "text/plain");
        });
        port = front->bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        listener = std::thread([this] { front->listen_after_bind(); });
        while (!front->is_running()) std::this_thread::sleep_for(1ms);
    }

    // A connection whose request holds the only worker, once it does.
    int hold_the_worker() {
        const int s = connect_to(port);
        EXPECT_TRUE(send_text(s, get("/hold")));
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, 10s, [this] { return holding == 1; })) << "never reached a worker";
        return s;
    }

    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }

    std::vector<std::string> handled_now() {
        std::lock_guard lock(mutex);
        return handled;
    }

    void TearDown() override {
        release();
        if (front) front->stop();
        if (listener.joinable()) listener.join();
    }
};

// The refusal, then the connection's end.
void expect_refused(int s, int status, const std::string& body) {
    const auto replies = receive_replies(s, 1);
    ASSERT_EQ(replies.size(), 1u) << status;
    EXPECT_EQ(replies[0].status, status);
    EXPECT_EQ(replies[0].headers.at("connection"), "close");
    EXPECT_EQ(replies[0].body, body);
    EXPECT_TRUE(closed_by_peer(s)) << status;
}

TEST_F(HttpFrontTest, HeadOverItsLimitIs431WithoutAWorker) {
    start();
    const int held = hold_the_worker();

    // A whole head of exactly the limit is a request; one byte more is not.
    const std::string at_limit_start = "GET /fits HTTP/1.1\r\nX: ";
    const std::string at_limit = at_limit_start + std::string(limits.head_bytes - at_limit_start.size() - 4, 'a') + "\r\n\r\n";
    ASSERT_EQ(at_limit.size(), limits.head_bytes);
    const int fits = connect_to(port);
    ASSERT_TRUE(send_text(fits, at_limit));

    struct Case {
        const char* name;
        std::string bytes;
        std::string body;
    };
    const std::string start_line = "GET /big HTTP/1.1\r\nX: ";
    const std::vector<Case> cases = {
        {"one byte over, unfinished", start_line + std::string(limits.head_bytes - start_line.size() + 1, 'a'),
         "refused GET /big"},
        {"sixty-four times the limit", start_line + std::string(64 * limits.head_bytes, 'a') + "\r\n\r\n",
         "refused GET /big"},
        {"no line end at all", std::string(limits.head_bytes + 1, 'b'), "refused  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int s = connect_to(port);
        ASSERT_TRUE(send_text(s, c.bytes));
        expect_refused(s, 431, c.body);
        ::close(s);
    }

    release();
    const auto held_reply = receive_replies(held, 1);
    ASSERT_EQ(held_reply.size(), 1u);
    EXPECT_EQ(held_reply[0].body, "/hold");
    const auto fits_reply = receive_replies(fits, 1);
    ASSERT_EQ(fits_reply.size(), 1u);
    EXPECT_EQ(fits_reply[0].body, "/fits");
    EXPECT_EQ(handled_now(), (std::vector<std::string>{"/hold", "/fits"}));
    ::close(held);
    ::close(fits);
}

TEST_F(HttpFrontTest, HeadNotWholeInTimeIs408WithoutAWorker) {
    start();
    const int held = hold_the_worker();
    const int idle = connect_to(port);  // sends nothing: no reply is owed
    const int slow = connect_to(port);
    ASSERT_TRUE(send_text(slow, "GET /slow HTTP/1.1\r\nHo"));
    expect_refused(slow, 408, "refused GET /slow");

    pollfd p{idle, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "the idle connection was closed or answered";
    release();
    EXPECT_EQ(receive_replies(held, 1).size(), 1u);
    EXPECT_EQ(handled_now(), std::vector<std::string>{"/hold"});
    for (const int s : {held, idle, slow}) ::close(s);
}

TEST_F(HttpFrontTest, FullQueueIs503AndTheQueuedAreAnsweredLater) {
    start();
    const int held = hold_the_worker();
    // Room for two behind the busy worker: whichever of the three the front
    // reads last is refused.
    std::vector<int> waiting;
    for (const char* path : {"/a", "/b", "/c"}) {
        waiting.push_back(connect_to(port));
        ASSERT_TRUE(send_text(waiting.back(), get(path)));
    }
    std::vector<pollfd> polled;
    for (const int s : waiting) polled.push_back({s, POLLIN, 0});
    ASSERT_EQ(::poll(polled.data(), polled.size(), 5000), 1);
    std::string refused_path;
    std::vector<int> queued;
    for (const pollfd& p : polled) {
        if (p.revents == 0) {
            queued.push_back(p.fd);
            continue;
        }
        const auto replies = receive_replies(p.fd, 1);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].status, 503);
        EXPECT_EQ(replies[0].headers.at("connection"), "close");
        ASSERT_EQ(replies[0].body.substr(0, 12), "refused GET ");
        refused_path = replies[0].body.substr(12);
        EXPECT_TRUE(closed_by_peer(p.fd));
    }
    ASSERT_EQ(queued.size(), 2u);

    release();
    std::vector<std::string> paths{refused_path};
    for (const int s : queued) {
        const auto replies = receive_replies(s, 1);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].status, 200);
        paths.push_back(replies[0].body);
    }
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"/a", "/b", "/c"}));
    EXPECT_EQ(handled_now().size(), 3u);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(refused, std::vector<int>{503});
    }
    ::close(held);
    for (const int s : waiting) ::close(s);
}

// stop() with the only worker held: new connections are refused at once,
// and the queued ones are closed once the grace has passed, not when the
// worker comes free.
TEST_F(HttpFrontTest, StopEndsQueuedConnectionsByItsDeadline) {
    start();
    const int held = hold_the_worker();
    // Three whole requests for two places: once one is refused, the other
    // two are in the queue.
    std::vector<int> sent;
    for (const char* path : {"/a", "/b", "/c"}) {
        sent.push_back(connect_to(port));
        ASSERT_TRUE(send_text(sent.back(), get(path)));
    }
    std::vector<pollfd> polled;
    for (const int s : sent) polled.push_back({s, POLLIN, 0});
    ASSERT_EQ(::poll(polled.data(), polled.size(), 5000), 1);
    std::vector<int> queued;
    for (const pollfd& p : polled) {
        if (p.revents == 0) queued.push_back(p.fd);
    }
    ASSERT_EQ(queued.size(), 2u);

    const auto stop_asked = Clock::now();
    std::thread stopper([this] { front->stop(); });
    for (const int s : queued) EXPECT_TRUE(closed_by_peer(s));
    const auto closed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stop_asked).count();

    const int refused_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(::connect(refused_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(refused_socket);

    // The held request is still answered, as its connection's last.
    release();
    EXPECT_EQ(receive_replies(held, 1).size(), 1u);
    EXPECT_TRUE(closed_by_peer(held));
    stopper.join();
    EXPECT_EQ(handled_now(), std::vector<std::string>{"/hold"});
    std::printf("queued connections closed %lld ms after stop() (grace %lld ms)\n", static_cast<long long>(closed_ms),
                static_cast<long long>(limits.stop_grace.count()));
    ::close(held);
    for (const int s : sent) ::close(s);
}

}  // namespace
