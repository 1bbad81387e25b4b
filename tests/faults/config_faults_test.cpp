// Saving and loading while the configuration cannot be written: a read-only
// folder, an unreadable file, a directory where the file should be, a file
// where the folder should be, a full disk. Each fault runs in a child process
// (so a crash shows as a signal, and the process-wide faults stay there):
// no crash, memory keeps its values, the folder is exactly as before (old
// file intact, no temporary left), and once the fault is gone the next save
// writes the file again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "config/config_store.h"
#include "config/key_config.h"
#include "test_support.h"
#include "child_report.h"

namespace {

namespace fs = std::filesystem;
using test_support::ConfigFolder;

using test_support::apply;
using test_support::Record;

const Record defaults;
// On disk before the fault, and set during it: every member differs from both others.
const Record old_values{{"dunk_key_1", "65"}, {"dunk_key_2", "66"}, {"shortcut_key", "67"},
                        {"tool_toggle_key", "118"}, {"boost_key", "160"}, {"dunk_type_toggle_key", "119"},
                        {"tool_enabled", "false"}, {"dunk_type", "double"}};
const Record new_values{{"dunk_key_1", "49"}, {"dunk_key_2", "50"}, {"shortcut_key", "51"},
                        {"tool_toggle_key", "114"}, {"boost_key", "17"}, {"dunk_type_toggle_key", "115"},
                        {"tool_enabled", "true"}, {"dunk_type", "single"}};

std::string file_for(const Record& r) {
    apply(r);
    return ConfigStore::render();
}

// Every path under the root with its contents ("<dir>" for folders).
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> entries;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(e.path(), root).string();
        if (e.is_directory()) {
            entries[name] = "<dir>";
        } else {
            std::ifstream in(e.path(), std::ios::binary);
            entries[name] = std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        }
    }
    return entries;
}

// Gives the owner full access to the folder and the file again; returns
// what they had.
std::vector<std::pair<fs::path, fs::perms>> open_up(const ConfigFolder& f) {
    std::vector<std::pair<fs::path, fs::perms>> taken;
    std::error_code ec;
    if (fs::is_directory(f.dir(), ec)) {
        taken.emplace_back(f.dir(), fs::status(f.dir()).permissions());
        fs::permissions(f.dir(), fs::perms::owner_all);
    }
    if (fs::is_regular_file(f.file(), ec)) {
        taken.emplace_back(f.file(), fs::status(f.file()).permissions());
        fs::permissions(f.file(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
    }
    return taken;
}

enum class ProcessFault {
    none,
    unprivileged,    // the child runs as an ordinary user (as root: as nobody)
    file_size_zero,  // RLIMIT_FSIZE 0: the first byte written fails
    file_size_64,    // RLIMIT_FSIZE 64: the temporary file is cut short
};

struct FaultCase {
    const char* name;
    void (*shape)(const ConfigFolder&);  // arranges the folder before the child runs
    ProcessFault process;
    bool load_reads_old_file;  // else the load falls back to the defaults
};

void no_shape(const ConfigFolder&) {}

bool running_as_root() { return ::geteuid() == 0; }

// Without root, permissions make the folder read-only; as root the child
// drops to nobody, for whom the root-owned folder is read-only already.
void read_only_folder(const ConfigFolder& f) {
    if (!running_as_root()) fs::permissions(f.dir(), fs::perms::owner_read | fs::perms::owner_exec);
}

void unreadable_file_in_read_only_folder(const ConfigFolder& f) {
    fs::permissions(f.file(), running_as_root() ? fs::perms::owner_read | fs::perms::owner_write : fs::perms::none);
    read_only_folder(f);
}

void directory_where_the_file_should_be(const ConfigFolder& f) {
    fs::remove(f.file());
    fs::create_directory(f.file());
    std::ofstream(f.file() / "keep.txt") << "not the configuration";
}

void file_where_the_folder_should_be(const ConfigFolder& f) {
    fs::remove_all(f.dir());
    std::ofstream(f.dir(), std::ios::binary) << "a file named like the folder";
}

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

const FaultCase fault_cases[] = {
    {"read_only_folder", read_only_folder, ProcessFault::unprivileged, true},
    {"unreadable_file_in_read_only_folder", unreadable_file_in_read_only_folder, ProcessFault::unprivileged, false},
    {"directory_where_the_file_should_be", directory_where_the_file_should_be, ProcessFault::none, false},
    {"file_where_the_folder_should_be", file_where_the_folder_should_be, ProcessFault::none, false},
    {"disk_full_at_the_first_byte", no_shape, ProcessFault::file_size_zero, true},
    {"disk_full_in_the_middle_of_the_file", no_shape, ProcessFault::file_size_64, true},
};

struct ChildReport {
    char skipped[160];  // why the fault could not be set up; empty when it was
    // The record in memory after the save and after the load, as the file
    // bytes it renders to (plain text, so the report can cross the pipe).
    char after_save[512];
    char after_load[512];
};

// Sets up the process-wide part of the fault; a text when that is impossible.
std::string enter_fault(ProcessFault fault, const fs::path& dir) {
    switch (fault) {
        case ProcessFault::none:
            return {};
        case ProcessFault::unprivileged: {
            if (running_as_root()) {
                constexpr uid_t nobody = 65534;
                if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) {
                    return std::string("cannot drop root privileges: ") + std::strerror(errno);
                }
            }
            // The fault must be real: a file can no longer be made there.
            const std::string probe = (dir / "probe").string();
            const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd >= 0) {
                ::close(fd);
                ::unlink(probe.c_str());
                return "the folder is still writable for this user";
            }
            return {};
        }
        case ProcessFault::file_size_zero:
        case ProcessFault::file_size_64: {
            // A write past the limit then fails with EFBIG, as a full disk
            // fails with ENOSPC, instead of killing the process.
            ::signal(SIGXFSZ, SIG_IGN);
            const rlim_t limit = fault == ProcessFault::file_size_zero ? 0 : 64;
            const rlimit size_limit{limit, limit};
            if (::setrlimit(RLIMIT_FSIZE, &size_limit) != 0) return "cannot limit the file size";
            return {};
        }
    }
    return "unknown fault";
}

class ConfigFaults : public ::testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override { test_support::reset_key_config(); }
    void TearDown() override { test_support::reset_key_config(); }
    ConfigFolder folder;
};

TEST_P(ConfigFaults, NothingLostNothingLeftBehind) {
    const FaultCase& c = GetParam();
    const std::string old_file = file_for(old_values);
    folder.write_file(old_file);
    c.shape(folder);
    const fs::path root = folder.dir().parent_path();
    // Read with full access: the shape may have taken it away.
    const auto before = [&] {
        const auto taken = open_up(folder);
        auto t = tree(root);
        for (const auto& [path, perms] : taken) fs::permissions(path, perms);
        return t;
    }();

    const ChildOutcome<ChildReport> outcome = run_in_child<ChildReport>([&](ChildReport& report) {
        const std::string skipped = enter_fault(c.process, folder.dir());
        std::snprintf(report.skipped, sizeof report.skipped, "%s", skipped.c_str());
        if (!skipped.empty()) return;
        apply(new_values);
        ConfigStore::save();
        std::snprintf(report.after_save, sizeof report.after_save, "%s", ConfigStore::render().c_str());
        key_config.tool_enabled = true;  // as at start-up
        ConfigStore::load();
        std::snprintf(report.after_load, sizeof report.after_load, "%s", ConfigStore::render().c_str());
    });
    ASSERT_TRUE(outcome) << outcome.why;
    const ChildReport& report = outcome.report;
    if (report.skipped[0] != '\0') GTEST_SKIP() << report.skipped;

    EXPECT_EQ(report.after_save, file_for(new_values)) << "memory must keep the values a failed save could not write";
    const Record expected_load = c.load_reads_old_file ? old_values : defaults;
    EXPECT_EQ(report.after_load, file_for(expected_load));

    // The folder as it was: the old file byte for byte, no temporary.
    open_up(folder);
    EXPECT_EQ(tree(root), before);

    // The fault gone, the next save writes the file.
    if (fs::is_directory(folder.file())) fs::remove_all(folder.file());
    if (fs::is_regular_file(folder.dir())) fs::remove(folder.dir());
    apply(new_values);
    ConfigStore::save();
    EXPECT_EQ(folder.read_file(), file_for(new_values));
    EXPECT_EQ(tree(root), (std::map<std::string, std::string>{{"TALMERIX", "<dir>"},
                                                               {"TALMERIX/dunk_config.json", file_for(new_values)}}));
}

INSTANTIATE_TEST_SUITE_P(Faults, ConfigFaults, ::testing::ValuesIn(fault_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
