// Both settings files present but without read permission, in a folder the
// program may write: the load uses the defaults and says so, and no save of
// that run replaces them (before, the configuration's load rewrote its file
// at once and the first option changed rewrote the other). As root, whom
// permission bits do not stop, the child drops to nobody, and the folder and
// the files are handed to nobody first, so only the read bit is missing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "config/config_store.h"
#include "config/key_config.h"
#include "config/options_store.h"
#include "config/player_options.h"
#include "sim_world.h"
#include "test_support.h"
#include "child_report.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t nobody = 65534;

const test_support::Record on_disk{{"shortcut_key", "67"}, {"tool_enabled", "false"}, {"dunk_type", "double"}};
const test_support::Record changed{{"shortcut_key", "69"}};
const std::string options_on_disk = "{\"game_program\": \"NBA2K.exe\", \"tap_ms\": 70}";

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string config_bytes(const test_support::Record& r) {
    test_support::apply(r);
    const std::string bytes = ConfigStore::render();
    test_support::reset_key_config();
    return bytes;
}

struct ChildReport {
    char skipped[160];
    char lines[1024];        // the diagnostic lines, each ended by '\n'
    char warnings[512];      // the two panel warnings, each ended by '\n'
    char after_load[512];    // the record in memory after the load, as file bytes
    bool config_saved_failing;
    bool options_saved;
};

// Becomes the user the files were handed to; a text when the fault is not
// real for this process.
std::string enter_fault(const fs::path& folder, const fs::path& file) {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)) {
        return std::string("cannot drop root privileges: ") + std::strerror(errno);
    }
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd >= 0) {
        ::close(fd);
        return "the file is still readable for this user";
    }
    const std::string probe = (folder / "probe").string();
    const int made = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (made < 0) return "the folder is not writable for this user";
    ::close(made);
    ::unlink(probe.c_str());
    return {};
}

TEST(UnreadableSettings, AreLeftAloneForTheRun) {
    test_support::reset_key_config();
    player_options.reset();
    test_support::ConfigFolder folder;
    const fs::path options = folder.dir() / OptionsStore::file_name;
    folder.write_file(config_bytes(on_disk));
    std::ofstream(options, std::ios::binary) << options_on_disk;
    for (const fs::path& file : {folder.file(), options}) {
        fs::permissions(file, fs::perms::owner_write);  // 0200: writable, not readable
        if (::geteuid() == 0) ASSERT_EQ(::chown(file.c_str(), nobody, nobody), 0);
    }
    if (::geteuid() == 0) ASSERT_EQ(::chown(folder.dir().c_str(), nobody, nobody), 0);

    const ChildOutcome<ChildReport> outcome = run_in_child<ChildReport>([&](ChildReport& report) {
        const std::string skipped = enter_fault(folder.dir(), folder.file());
        std::snprintf(report.skipped, sizeof report.skipped, "%s", skipped.c_str());
        if (!skipped.empty()) return;
        (void)sim::take_diagnostics();
        key_config.tool_enabled = true;  // as at start-up
        ConfigStore::load();
        OptionsStore::load();
        std::snprintf(report.after_load, sizeof report.after_load, "%s", ConfigStore::render().c_str());
        const std::string warnings = ConfigStore::load_warning() + "\n" + OptionsStore::load_warning() + "\n";
        std::snprintf(report.warnings, sizeof report.warnings, "%s", warnings.c_str());
        // The player changes a key and an option.
        test_support::apply(changed);
        ConfigStore::save();
        report.config_saved_failing = ConfigStore::save_failing();
        report.options_saved = OptionsStore::set_sound_cues(false);
        std::string lines;
        for (const std::string& line : sim::take_diagnostics()) lines += line + "\n";
        std::snprintf(report.lines, sizeof report.lines, "%s", lines.c_str());
    });
    ASSERT_TRUE(outcome) << outcome.why;
    const ChildReport& report = outcome.report;
    if (report.skipped[0] != '\0') GTEST_SKIP() << report.skipped;

    EXPECT_EQ(report.after_load, config_bytes({}));  // the defaults for the run
    const std::string config_line = "配置文件无法打开，已改用默认设置；原文件保留，暂不覆盖";
    const std::string options_line = "选项文件无法打开，已改用默认选项；原文件保留，暂不覆盖";
    EXPECT_EQ(report.warnings, config_line + "\n" + options_line + "\n");
    EXPECT_TRUE(report.config_saved_failing);
    EXPECT_FALSE(report.options_saved);
    EXPECT_EQ(report.lines, config_line + "\n" + options_line + "\n" + "设置无法保存到文件：" + folder.file().string() +
                                "\n" + "设置无法保存到文件：" + options.string() + "\n");

    // Both files exactly as they were, mode included; nothing else there.
    for (const fs::path& file : {folder.file(), options}) {
        EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_write) << file;
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_EQ(read(folder.file()), config_bytes(on_disk));
    EXPECT_EQ(read(options), options_on_disk);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.dir()), fs::directory_iterator()), 2);
}

}  // namespace
