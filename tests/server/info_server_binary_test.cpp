// The real hoopwright-info-server process on loopback, asked by the real
// information client and by a plain HTTP client.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "info/software_info.h"
#include "info/software_info_client.h"
#include "server_process.h"
#include "sim_world.h"
#include "temp_dir.h"

namespace {

using namespace server_test;
using Lines = std::vector<std::string>;

TEST_F(InfoServerBinary, ServesTheSampleRecordToTheProgram) {
    start();
    EXPECT_TRUE(SoftwareInfoClient::fetch(3));
    EXPECT_EQ(sim::take_diagnostics(), Lines{});
    EXPECT_EQ(software_info, sample_info);

    // An unknown id is an error reply: the program rejects it whole.
    EXPECT_FALSE(SoftwareInfoClient::fetch(4));
    EXPECT_EQ(sim::take_diagnostics(), Lines{"获取软件信息失败"});
    EXPECT_EQ(software_info, sample_info);
}

TEST_F(InfoServerBinary, AnswersEveryRequestWithJson) {
    start();
    httplib::Client client("127.0.0.1", port);
    struct Case {
        std::string method, path;
        int status;
        std::string body;
    };
    const std::string malformed = R"({"error":"malformed software id"})";
    const std::vector<Case> cases = {
        {"GET", "/api/software/4", 404, R"({"error":"unknown software id"})"},
        {"GET", "/api/software/abc", 400, malformed},
        {"GET", "/api/software/-0", 400, malformed},
        {"GET", "/api/software/99999999999", 400, malformed},
        {"GET", "/api/software/", 400, malformed},
        {"GET", "/api/software/3/../3", 400, malformed},
        {"GET", "/", 404, R"({"error":"not found"})"},
        {"POST", "/api/software/3", 405, R"({"error":"method not allowed"})"},
        {"DELETE", "/api/software/3", 405, R"({"error":"method not allowed"})"},
    };
    for (const Case& c : cases) {
        const auto result = c.method == "GET" ? client.Get(c.path.c_str())
                            : c.method == "POST" ? client.Post(c.path.c_str(), "{}", "application/json")
                                                 : client.Delete(c.path.c_str());
        ASSERT_TRUE(result) << c.path;
        EXPECT_EQ(result->status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(result->body, c.body) << c.method << " " << c.path;
        EXPECT_EQ(result->get_header_value("Content-Type"), "application/json; charset=utf-8") << c.path;
    }
    const auto ok = client.Get("/api/software/3");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->get_header_value("Content-Type"), "application/json; charset=utf-8");

    EXPECT_EQ(server->signal_and_wait(SIGTERM), 0);
    const std::string log_text = server->stderr_text();
    // One access-log line per request.
    EXPECT_EQ(count_of(log_text, " 127.0.0.1 \""), cases.size() + 1) << log_text;
    EXPECT_EQ(count_of(log_text, " 127.0.0.1 \"GET /api/software/3/../3\" 400 33\n"), 1u) << log_text;
    EXPECT_EQ(count_of(log_text, " 127.0.0.1 \"POST /api/software/3\" 405 30\n"), 1u) << log_text;
}

TEST_F(InfoServerBinary, RecordsFileEditedAndBrokenWhileRunning) {
    start();
    ASSERT_TRUE(SoftwareInfoClient::fetch(3));

    TempDir::write(records, R"([{"id": 3, "name": "Hoopwright", "version": "1.0.4", "announcement": "新公告"}])");
    EXPECT_TRUE(SoftwareInfoClient::fetch(3));
    EXPECT_EQ(software_info, (SoftwareInfo{3, "Hoopwright", "1.0.4", "新公告", ""}));

    TempDir::write(records, R"([{"id": 3, "name": "Hoopwright", "version": )");
    software_info = SoftwareInfo{};
    EXPECT_TRUE(SoftwareInfoClient::fetch(3));
    EXPECT_EQ(software_info, (SoftwareInfo{3, "Hoopwright", "1.0.4", "新公告", ""}));
    EXPECT_EQ(sim::take_diagnostics(), Lines{});

    EXPECT_EQ(server->signal_and_wait(SIGINT), 0);
    const std::string log_text = server->stderr_text();
    EXPECT_EQ(count_of(log_text, ": loaded 1 record(s)\n"), 2u) << log_text;
    EXPECT_EQ(count_of(log_text, ": broken ([json.exception.parse_error.101]"), 1u) << log_text;
    EXPECT_EQ(count_of(log_text, "; still serving the previous records\n"), 1u) << log_text;
}

// A folder or a named pipe named as the records file: at start a line and
// exit code 1 (not an abort, not a wait for a writer); later the previous
// records go on being served.
TEST_F(InfoServerBinary, RecordsFileThatIsNotAFile) {
    const auto folder = dir / "folder";
    std::filesystem::create_directory(folder);
    const auto pipe = dir / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    for (const auto& path : {folder, pipe}) {
        ServerProcess run({"--port", "0", "--records", path.string()}, log);
        EXPECT_EQ(run.first_line(), "");
        EXPECT_EQ(run.wait(), 1) << path;
        EXPECT_EQ(run.stderr_text(), "records file " + path.string() + ": cannot be read (not a regular file)\n");
    }

    start();
    ASSERT_TRUE(SoftwareInfoClient::fetch(3));
    std::filesystem::remove(records);
    std::filesystem::create_directory(records);
    software_info = SoftwareInfo{};
    EXPECT_TRUE(SoftwareInfoClient::fetch(3));
    EXPECT_TRUE(SoftwareInfoClient::fetch(3));
    EXPECT_EQ(software_info, sample_info);
    EXPECT_EQ(sim::take_diagnostics(), Lines{});
    EXPECT_EQ(server->signal_and_wait(SIGTERM), 0);
    const std::string log_text = server->stderr_text();
    EXPECT_EQ(count_of(log_text, ": cannot be read (not a regular file); still serving the previous records\n"), 1u)
        << log_text;
    EXPECT_EQ(count_of(log_text, "\"GET /api/software/3\" 200 "), 3u) << log_text;
}

TEST_F(InfoServerBinary, EndsCleanlyOnSignals) {
    for (const int signal_number : {SIGTERM, SIGINT}) {
        start();
        ASSERT_TRUE(SoftwareInfoClient::fetch(3));
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(server->signal_and_wait(signal_number), 0) << signal_number;
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
        std::printf("signal %d: server ended after %lld ms\n", signal_number, static_cast<long long>(ms));
        EXPECT_NE(server->stderr_text().find(signal_number == SIGINT ? "stopping on SIGINT\n"
                                                                     : "stopping on SIGTERM\n"),
                  std::string::npos);
        server.reset();
    }
}

// A second server on a port in use must not start: with the port shared, the
// kernel would split the requests between a stale server and the new one.
TEST_F(InfoServerBinary, APortInUseIsAnErrorNotShared) {
    start();
    const std::string taken = std::to_string(port);
    TempDir::write(records, R"([{"id": 3, "name": "Hoopwright", "version": "2.0", "announcement": ""}])");
    ServerProcess second({"--port", taken, "--records", records.string()}, dir / "second.log");
    const std::string line = second.first_line();  // empty: it ended without listening
    EXPECT_EQ(line, "");
    if (!line.empty()) second.signal(SIGTERM);
    EXPECT_EQ(second.wait(), 1);
    EXPECT_EQ(second.stderr_text(), "records file " + records.string() +
                                        ": loaded 1 record(s)\n"
                                        "hoopwright-info-server: cannot listen on 127.0.0.1 port " +
                                        taken + ": the port is already in use (another server is listening there)\n");

    // The first one still has the port to itself.
    for (int i = 0; i < 8; ++i) {
        httplib::Client client("127.0.0.1", port);
        const auto reply = client.Get("/api/software/3");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
    }
    EXPECT_EQ(server->signal_and_wait(SIGTERM), 0);
    EXPECT_EQ(count_of(server->stderr_text(), " 127.0.0.1 \"GET /api/software/3\" 200 "), 8u);
}

// Connections the server closed first stay in TIME_WAIT on its port for a
// minute; a restart on that port must not wait for them.
TEST_F(InfoServerBinary, RestartsAtOnceOnItsOwnPort) {
    start();
    const int first_port = port;
    httplib::Client client("127.0.0.1", port);  // no keep-alive: the server closes each connection
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(client.Get("/api/software/3"));
    EXPECT_EQ(server->signal_and_wait(SIGTERM), 0);

    start(first_port);
    EXPECT_EQ(port, first_port);
    EXPECT_TRUE(SoftwareInfoClient::fetch(3));
    EXPECT_EQ(software_info, sample_info);
}

// A burst of new connections waits in the listen queue while the server is
// busy (here: stopped) instead of having its SYNs dropped and retried a
// second later.
TEST_F(InfoServerBinary, ListenQueueHoldsABurstOfConnections) {
    start();
    server->signal(SIGSTOP);
    constexpr int burst = 100;  // under 128, older kernels' cap on any listen queue (somaxconn)
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<int> sockets;
    for (int i = 0; i < burst; ++i) {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ASSERT_GE(s, 0);
        sockets.push_back(s);
        const int rc = ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << std::strerror(errno);
    }
    // A queued connection is established (writable, no error) at once on
    // loopback; one whose SYN was dropped stays pending, here for as long as
    // the server is stopped.
    int established = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (const int s : sockets) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
        pollfd p{s, POLLOUT, 0};
        int error = -1;
        socklen_t size = sizeof error;
        if (::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count()))) == 1 &&
            ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) {
            ++established;
        }
    }
    EXPECT_EQ(established, burst);
    for (const int s : sockets) ::close(s);

    server->signal(SIGCONT);
    EXPECT_TRUE(SoftwareInfoClient::fetch(3));
    EXPECT_EQ(server->signal_and_wait(SIGTERM), 0);
}

TEST_F(InfoServerBinary, CommandLine) {
    {
        ServerProcess help({"--help"}, log);
        const std::string text = help.all_stdout();
        EXPECT_EQ(help.wait(), 0);
        EXPECT_NE(text.find("0.0.0.0 exposes the server to the network"), std::string::npos) << text;
        EXPECT_NE(text.find("default 127.0.0.1"), std::string::npos) << text;
        EXPECT_NE(text.find("default 8080"), std::string::npos) << text;
    }
    for (const char* bad : {"70000", "-1", "80x", ""}) {
        ServerProcess run({"--port", bad, "--records", records.string()}, log);
        EXPECT_EQ(run.wait(), 2) << bad;
        EXPECT_EQ(run.stderr_text(), std::string("hoopwright-info-server: bad port '") + bad + "'\n");
    }
    {
        ServerProcess run({"--records"}, log);
        EXPECT_EQ(run.wait(), 2);
    }
    {
        const auto missing = dir / "missing.json";
        ServerProcess run({"--port", "0", "--records", missing.string()}, log);
        EXPECT_EQ(run.wait(), 1);
        EXPECT_EQ(run.stderr_text(), "records file " + missing.string() + ": cannot be read (No such file or directory)\n");
    }
}

}  // namespace
