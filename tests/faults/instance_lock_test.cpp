// The Linux single-instance lock (hoopwright.lock in the configuration
// folder), with the real backend: each claim is made by a process of its
// own, as a start of the program would, which reports what it got and then
// holds on until told to end or killed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "platform/platform.h"
#include "platform/posix/instance_lock.h"

namespace {

namespace fs = std::filesystem;

const char* claim_name(platform::InstanceClaim claim) {
    switch (claim) {
    case platform::InstanceClaim::held: return "held";
    case platform::InstanceClaim::taken: return "taken";
    case platform::InstanceClaim::unavailable: return "unavailable";
    }
    return "?";
}

// A start: a child process that claims and reports "<claim>|<why>|<holder pid>".
class Start {
public:
    Start() {
        int report[2], hold[2];
        if (pipe(report) != 0 || pipe(hold) != 0) std::abort();
        pid_ = fork();
        if (pid_ == 0) {
            close(report[0]);
            close(hold[1]);
            std::string why;
            const platform::InstanceClaim claim = platform::claim_single_instance(why);
            const std::string line = std::string(claim_name(claim)) + "|" + why + "|" +
                                     std::to_string(platform::instance_lock::holder_pid());
            if (write(report[1], line.data(), line.size()) < 0) _exit(3);
            close(report[1]);
            char c;
            while (read(hold[0], &c, 1) > 0) {
            }
            _exit(0);
        }
        close(report[1]);
        close(hold[0]);
        hold_ = hold[1];
        char buffer[512];
        ssize_t n;
        while ((n = read(report[0], buffer, sizeof buffer)) > 0) report_.append(buffer, static_cast<std::size_t>(n));
        close(report[0]);
    }
    ~Start() { end(); }

    const std::string& report() const { return report_; }
    pid_t pid() const { return pid_; }
    void end() {
        if (hold_ >= 0) close(hold_);
        hold_ = -1;
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    void kill9() {
        if (pid_ > 0) ::kill(pid_, SIGKILL);
        end();
    }

private:
    pid_t pid_ = -1;
    int hold_ = -1;
    std::string report_;
};

class InstanceLock : public ::testing::Test {
protected:
    InstanceLock() {
        root_ = fs::temp_directory_path() / ("hoopwright-lock-" + std::to_string(std::random_device{}()));
        fs::create_directories(root_);
        setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    }
    ~InstanceLock() override {
        unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(root_);
    }
    fs::path folder() const { return root_ / "TALMERIX"; }
    fs::path lock() const { return folder() / "hoopwright.lock"; }
    std::string lock_text() const {
        std::ifstream in(lock());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path root_;
};

// The first start holds the lock (the folder made for it, the file 0600
// with its id); a second finds it taken and learns the holder's id; once
// the holder ends, normally or by kill -9, the next start holds it.
TEST_F(InstanceLock, OneHolderAtATimeAndAnEndedHolderBlocksNothing) {
    Start first;
    EXPECT_EQ(first.report(), "held||0");
    EXPECT_EQ(lock_text(), std::to_string(first.pid()) + "\n");
    struct stat st {};
    ASSERT_EQ(stat(lock().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    {
        Start second;
        EXPECT_EQ(second.report(), "taken||" + std::to_string(first.pid()));
    }
    first.kill9();
    Start third;
    EXPECT_EQ(third.report(), "held||0");
    EXPECT_EQ(lock_text(), std::to_string(third.pid()) + "\n");
    third.end();
    Start fourth;
    EXPECT_EQ(fourth.report(), "held||0");
}

// A lock that cannot be asked is reported as such, naming the file and the
// system's reason, so the program can run all the same.
TEST_F(InstanceLock, AnUnusableLockFileIsUnavailableWithItsReason) {
    struct Case {
        const char* name;
        void (*make)(const fs::path& folder);
        const char* reason;
    };
    const Case cases[] = {
        {"a folder in its place", [](const fs::path& f) { fs::create_directories(f / "hoopwright.lock"); },
         "Is a directory"},
        {"a symbolic link in its place",
         [](const fs::path& f) {
             fs::create_directories(f);
             fs::create_symlink(f / "elsewhere", f / "hoopwright.lock");
         },
         "Too many levels of symbolic links"},
        {"the configuration folder is a file",
         [](const fs::path& f) { std::ofstream(f.string()) << "x"; }, "Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder());
        c.make(folder());
        Start start;
        EXPECT_EQ(start.report(), "unavailable|" + lock().string() + ": " + c.reason + "|0");
        std::error_code error;
        EXPECT_FALSE(fs::exists(folder() / "elsewhere", error));
    }
}

}  // namespace
