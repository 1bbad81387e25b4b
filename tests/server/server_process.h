// The real hoopwright-info-server process for the tests that run it: one
// run of the binary, and a fixture that starts it on a free loopback port
// with the sample records and points the information client at it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "info/software_info.h"
#include "sim_world.h"
#include "temp_dir.h"

extern char** environ;

inline bool operator==(const SoftwareInfo& a, const SoftwareInfo& b) {
    return a.id == b.id && a.name == b.name && a.version == b.version && a.announcement == b.announcement &&
           a.download_url == b.download_url;
}

inline void PrintTo(const SoftwareInfo& info, std::ostream* out) {
    *out << "{" << info.id << ", \"" << info.name << "\", \"" << info.version << "\", \"" << info.announcement << "\"}";
}

namespace server_test {

inline std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// One run of the server binary: stdout through a pipe, stderr into a file.
class ServerProcess {
public:
    ServerProcess(const std::vector<std::string>& args, const std::filesystem::path& stderr_file)
        : stderr_file_(stderr_file) {
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> all{INFO_SERVER_BINARY};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = ::posix_spawn(&pid_, INFO_SERVER_BINARY, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        stdout_ = out[0];
        if (rc != 0) throw std::runtime_error("cannot start " INFO_SERVER_BINARY);
    }
    ~ServerProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(stdout_);
    }

    // The first stdout line, waiting up to 10 s; empty at end of output.
    std::string first_line() {
        std::string line;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        char c;
        while (std::chrono::steady_clock::now() < give_up) {
            pollfd p{stdout_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            if (::read(stdout_, &c, 1) != 1 || c == '\n') break;
            line += c;
        }
        return line;
    }

    std::string all_stdout() {
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(stdout_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }

    // The exit code, or 128 + the signal that ended it.
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    void signal(int signal_number) { ::kill(pid_, signal_number); }

    pid_t pid() const { return pid_; }

    int signal_and_wait(int signal_number) {
        signal(signal_number);
        return wait();
    }

    std::string stderr_text() const { return read_text(stderr_file_); }

private:
    std::filesystem::path stderr_file_;
    pid_t pid_ = -1;
    int stdout_ = -1;
};

// The project's sample record names the release this checkout builds.
inline const SoftwareInfo sample_info{3, "Hoopwright", HOOPWRIGHT_PROJECT_VERSION,
                                      "欢迎使用 Hoopwright！按住快捷键即可完成隔扣，F1 开关工具，F2 切换单手/双手。", ""};

class InfoServerBinary : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path records = dir / "records.json";
    std::filesystem::path log = dir / "server.log";
    std::unique_ptr<ServerProcess> server;
    int port = 0;

    void SetUp() override {
        ::setenv("no_proxy", "*", 1);
        ::setenv("NO_PROXY", "*", 1);
        TempDir::write(records, read_text(SAMPLE_RECORDS_FILE));
        software_info = SoftwareInfo{};
        sim::take_diagnostics();
    }
    void TearDown() override {
        software_info = SoftwareInfo{};
        ::unsetenv("HOOPWRIGHT_INFO_SERVER");
    }

    // On the given port; 0 lets the server pick a free one.
    void start(int on_port = 0) {
        server = std::make_unique<ServerProcess>(
            std::vector<std::string>{"--port", std::to_string(on_port), "--records", records.string()}, log);
        const std::string line = server->first_line();
        const std::string expected = "listening on http://127.0.0.1:";
        ASSERT_EQ(line.substr(0, expected.size()), expected) << server->stderr_text();
        port = std::stoi(line.substr(expected.size()));
        ::setenv("HOOPWRIGHT_INFO_SERVER", ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
    }
};

}  // namespace server_test
