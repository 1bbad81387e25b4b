// The configuration file: what each kind of file loads as, what is left on
// disk afterwards, and the exact bytes a save writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "config/config_store.h"
#include "config/key_config.h"
#include "config/settings_file.h"
#include "sim_world.h"
#include "test_support.h"

#ifndef _WIN32
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using test_support::ConfigFolder;
using test_support::default_file;

using test_support::Record;

Record current() { return test_support::record_now(); }

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

const std::string defaults_disabled = replaced(default_file, "\"tool_enabled\": true", "\"tool_enabled\": false");

struct LoadCase {
    const char* name;
    const char* file;       // nullptr: no folder and no file at all
    Record expected;
    const char* file_after;  // nullptr: the file is left exactly as it was
};

// The defaults with some members changed; "double" stands for the dunk type.
Record with(std::initializer_list<std::pair<const char*, int>> changes) {
    Record r;
    for (const auto& [field, value] : changes) {
        const std::string f = field;
        if (f == "double") {
            r.fields[dunk_type_name] = value ? "double" : "single";
        } else if (f == tool_enabled_name) {
            r.fields[f] = value ? "true" : "false";
        } else {
            r.fields.at(f) = std::to_string(value);
        }
    }
    return r;
}

const LoadCase load_cases[] = {
    {"absent", nullptr, {}, default_file},
    {"empty_object", "{}", {}, nullptr},
    {"only_disabled", R"({"tool_enabled": false})", with({{"tool_enabled", 0}}), nullptr},
    {"all_members_any_order_one_line",
     R"({"tool_toggle_key": 115, "dunk_type": "double", "boost_key": 160, "shortcut_key": 69,)"
     R"( "dunk_key_2": 67, "dunk_key_1": 86, "dunk_type_toggle_key": 116, "tool_enabled": false})",
     with({{"tool_toggle_key", 115}, {"double", 1}, {"boost_key", 160}, {"shortcut_key", 69},
           {"dunk_key_2", 67}, {"dunk_key_1", 86}, {"dunk_type_toggle_key", 116}, {"tool_enabled", 0}}),
     nullptr},
    {"string_key_code_drops_valid_members", R"({"shortcut_key": 70, "dunk_key_1": "Z"})", {}, default_file},
    {"wrong_dunk_type_keeps_file_tool_enabled", R"({"boost_key": 17, "tool_enabled": false, "dunk_type": 1})",
     with({{"tool_enabled", 0}}), defaults_disabled.c_str()},
    {"wrong_tool_enabled", R"({"boost_key": 17, "tool_enabled": "no"})", {}, default_file},
    {"fraction_and_boolean_codes", R"({"shortcut_key": 90.9, "boost_key": true, "dunk_key_1": -5.7})",
     with({{"shortcut_key", 90}, {"boost_key", 1}, {"dunk_key_1", -5}}), nullptr},
    {"odd_codes_kept", R"({"dunk_key_1": 0, "dunk_key_2": 300, "shortcut_key": -1})",
     with({{"dunk_key_1", 0}, {"dunk_key_2", 300}, {"shortcut_key", -1}}), nullptr},
    {"wide_integer_wraps_to_32_bits", R"({"dunk_key_1": 4294967386})", with({{"dunk_key_1", 90}}), nullptr},
    {"fraction_beyond_32_bits_is_unusable", R"({"dunk_key_2": 1e300, "tool_enabled": false})", {}, default_file},
    {"trailing_text_after_object", "{\"shortcut_key\": 70}\r\nthis is not json", with({{"shortcut_key", 70}}),
     nullptr},
    {"unknown_member_and_other_type_word", R"({"colour": "red", "dunk_type": "Single"})", with({{"double", 1}}),
     nullptr},
    {"null_member", R"({"boost_key": null})", {}, default_file},
    {"comment", "{\n// keys\n\"boost_key\": 17\n}", {}, default_file},
    {"trailing_comma", R"({"boost_key": 17,})", {}, default_file},
    {"empty_file", "", {}, default_file},
    {"root_array", R"([{"boost_key": 17}])", {}, default_file},
    {"root_number", "42", {}, default_file},
    {"root_null", "null", {}, default_file},
    {"root_string", R"("single")", {}, default_file},
    {"root_true", "true", {}, default_file},
};

constexpr const char* line_kept = "配置文件无法使用，已改用默认设置；原文件另存为 dunk_config.json.bad";

std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class LoadTable : public ::testing::TestWithParam<LoadCase> {
protected:
    void SetUp() override { test_support::reset_key_config(); }
    std::filesystem::path bad_file() const { return folder.dir() / "dunk_config.json.bad"; }
    ConfigFolder folder;
};

TEST_P(LoadTable, RecordAndFileAfterLoad) {
    const LoadCase& c = GetParam();
    if (c.file) folder.write_file(c.file);
    // Start from non-default memory to prove every field is set by the load.
    key_config.boost_key = 999;
    key_config.dunk_type = DunkType::Double;
    (void)sim::take_diagnostics();

    ConfigStore::load();

    EXPECT_EQ(current(), c.expected);
    EXPECT_EQ(folder.read_file(), c.file_after ? std::string(c.file_after) : std::string(c.file));
    // A file replaced because it could not be used is kept beside it, with a
    // line that says so; nothing else leaves a copy or a line.
    const bool replaced_unusable = c.file && c.file_after;
    EXPECT_EQ(std::filesystem::exists(bad_file()), replaced_unusable);
    if (replaced_unusable) {
        EXPECT_EQ(read_bytes(bad_file()), c.file);
    }
    EXPECT_EQ(sim::take_diagnostics(), replaced_unusable ? std::vector<std::string>{line_kept} : std::vector<std::string>{});
    EXPECT_EQ(ConfigStore::load_warning(), replaced_unusable ? line_kept : "");
}

INSTANTIATE_TEST_SUITE_P(Files, LoadTable, ::testing::ValuesIn(load_cases),
                         [](const auto& info) { return std::string(info.param.name); });

class ConfigSave : public ::testing::Test {
protected:
    void SetUp() override { test_support::reset_key_config(); }
    ConfigFolder folder;
};

TEST_F(ConfigSave, DefaultsAreTheExactDefaultFile) {
    ConfigStore::save();
    EXPECT_EQ(folder.read_file(), default_file);
}

TEST_F(ConfigSave, WritesEveryFieldSortedWithNegativeCodes) {
    key_config.dunk_key_1 = -7;
    key_config.boost_key = 300;
    key_config.tool_enabled = false;
    key_config.dunk_type = DunkType::Double;
    ConfigStore::save();
    EXPECT_EQ(folder.read_file(),
              "{\r\n"
              "    \"boost_key\": 300,\r\n"
              "    \"dunk_key_1\": -7,\r\n"
              "    \"dunk_key_2\": 88,\r\n"
              "    \"dunk_type\": \"double\",\r\n"
              "    \"dunk_type_toggle_key\": 113,\r\n"
              "    \"shortcut_key\": 82,\r\n"
              "    \"tool_enabled\": false,\r\n"
              "    \"tool_toggle_key\": 112\r\n"
              "}\r\n");
}

TEST_F(ConfigSave, UnknownMembersVanishAndOtherTypeWordsBecomeDoubleAtNextSave) {
    folder.write_file(R"({"colour": "red", "dunk_type": "SINGLE", "boost_key": 17})");
    ConfigStore::load();
    ConfigStore::save();
    EXPECT_EQ(folder.read_file(), replaced(replaced(default_file, "\"single\"", "\"double\""), "16", "17"));
}

TEST_F(ConfigSave, ReloadGivesTheSavedRecord) {
    key_config.shortcut_key = 69;
    key_config.dunk_type = DunkType::Double;
    ConfigStore::save();
    test_support::reset_key_config();
    ConfigStore::load();
    EXPECT_EQ(key_config.shortcut_key, 69);
    EXPECT_EQ(key_config.dunk_type, DunkType::Double);
}

TEST_F(ConfigSave, UnwritableLocationKeepsMemoryAndOldFile) {
    // A folder where the file should be: it can be neither read nor replaced.
    std::filesystem::create_directories(folder.file());
    key_config.boost_key = 17;
    ConfigStore::load();  // unusable → defaults, and the rewrite fails
    EXPECT_EQ(key_config.boost_key, 16);
    key_config.boost_key = 18;
    ConfigStore::save();
    EXPECT_EQ(key_config.boost_key, 18);
    EXPECT_TRUE(std::filesystem::is_directory(folder.file()));
    EXPECT_FALSE(std::filesystem::exists(folder.file().string() + ".tmp"));
}

// Only the last unusable file is kept: each one replaces the copy before it.
TEST_F(ConfigSave, OnlyTheLastUnusableFileIsKept) {
    for (const char* unusable : {"{\"boost_key\": 17,}", "not json at all"}) {
        folder.write_file(unusable);
        ConfigStore::load();
        EXPECT_EQ(read_bytes(folder.dir() / "dunk_config.json.bad"), unusable);
    }
    EXPECT_EQ(folder.read_file(), default_file);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.dir())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"dunk_config.json", "dunk_config.json.bad"}));
    (void)sim::take_diagnostics();
}

// Where the copy cannot be written, the unusable file is left as it is for
// now (memory holds the defaults), and the line says so.
TEST_F(ConfigSave, AnUnusableFileThatCannotBeKeptIsNotReplaced) {
    folder.write_file("{\"boost_key\": 17,}");
    std::filesystem::create_directories(folder.dir() / "dunk_config.json.bad");
    (void)sim::take_diagnostics();
    key_config.boost_key = 18;
    ConfigStore::load();
    EXPECT_EQ(key_config.boost_key, 16);
    EXPECT_EQ(folder.read_file(), "{\"boost_key\": 17,}");
    EXPECT_EQ(sim::take_diagnostics(),
              std::vector<std::string>{"配置文件无法使用，已改用默认设置；原文件无法另存，暂不覆盖"});
    // Nor by the first change: for this run no save replaces it.
    EXPECT_EQ(ConfigStore::load_warning(), "配置文件无法使用，已改用默认设置；原文件无法另存，暂不覆盖");
    key_config.boost_key = 18;
    ConfigStore::save();
    EXPECT_TRUE(ConfigStore::save_failing());
    EXPECT_EQ(key_config.boost_key, 18);
    EXPECT_EQ(folder.read_file(), "{\"boost_key\": 17,}");
    (void)sim::take_diagnostics();
}

// Something in the file's place that cannot be opened (a folder here; no read
// permission in the fault tests) is not a missing file: the defaults for the
// run, no save replaces it, and the error stream and the panel say so. The
// next load that finds a usable file ends it.
TEST_F(ConfigSave, AFileThatCannotBeOpenedIsLeftForTheRun) {
    const std::string line = "配置文件无法打开，已改用默认设置；原文件保留，暂不覆盖";
    std::filesystem::create_directories(folder.file());
    (void)sim::take_diagnostics();
    key_config.boost_key = 17;
    ConfigStore::load();
    EXPECT_EQ(key_config.boost_key, 16);
    EXPECT_EQ(sim::take_diagnostics(), std::vector<std::string>{line});
    EXPECT_EQ(ConfigStore::load_warning(), line);
    EXPECT_TRUE(std::filesystem::is_directory(folder.file()));

    std::filesystem::remove(folder.file());
    ConfigStore::save();  // still left alone, though it could be written now
    EXPECT_FALSE(std::filesystem::exists(folder.file()));
    EXPECT_TRUE(ConfigStore::save_failing());

    ConfigStore::load();  // no file: the defaults are written
    EXPECT_EQ(ConfigStore::load_warning(), "");
    EXPECT_FALSE(ConfigStore::save_failing());
    EXPECT_EQ(folder.read_file(), default_file);
    (void)sim::take_diagnostics();
}

// A failing save says so once per episode: the first failure after a
// success writes a line, later failures do not, a success ends the episode.
TEST_F(ConfigSave, AFailingSaveSaysSoOncePerEpisode) {
    ConfigStore::save();
    ASSERT_FALSE(ConfigStore::save_failing());
    (void)sim::take_diagnostics();
    const std::vector<std::string> one_line{"设置无法保存到文件：" + folder.file().string()};
    std::filesystem::remove(folder.file());
    std::filesystem::create_directories(folder.file());  // a folder in the file's place
    ConfigStore::save();
    EXPECT_TRUE(ConfigStore::save_failing());
    EXPECT_EQ(sim::take_diagnostics(), one_line);
    ConfigStore::save();
    ConfigStore::save();
    EXPECT_EQ(sim::take_diagnostics(), std::vector<std::string>{});
    std::filesystem::remove(folder.file());
    ConfigStore::save();
    EXPECT_FALSE(ConfigStore::save_failing());
    EXPECT_EQ(folder.read_file(), default_file);
    std::filesystem::remove(folder.file());
    std::filesystem::create_directories(folder.file());
    ConfigStore::save();
    EXPECT_EQ(sim::take_diagnostics(), one_line);
    std::filesystem::remove(folder.file());
    ConfigStore::save();  // ends the episode for the tests after this one
    EXPECT_FALSE(ConfigStore::save_failing());
}

// Saves from three threads at once: every file ever seen on disk is one
// complete version (where a reader cannot block the rename), and the last
// save wins.
TEST_F(ConfigSave, ConcurrentSavesTakeTurnsAndTheLastWins) {
    ConfigStore::save();
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            // Windows refuses an open while the rename runs; that is no torn file.
            std::ifstream in(folder.file(), std::ios::binary);
            if (!in.is_open()) continue;
            const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
#ifdef _WIN32
            in.close();  // (it blocks the rename; real readers let go soon)
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
#endif
            try {
                const auto j = nlohmann::json::parse(bytes);
                if (j.size() != 8) ++torn;
            } catch (...) {
                ++torn;
            }
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w) {
        writers.emplace_back([w] {
            for (int i = 0; i < 200; ++i) {
                (w == 0 ? key_config.dunk_key_1 : w == 1 ? key_config.dunk_key_2 : key_config.shortcut_key) = i;
                if (w == 2) key_config.toggle_tool_enabled();
                ConfigStore::save();
            }
        });
    }
    for (auto& t : writers) t.join();
    done = true;
    reader.join();
#ifdef _WIN32
    // An open file cannot be renamed over there, and a save that finds it
    // held for ~100 ms writes it in place so the change is kept: a reader
    // that catches that write reads it half-written. Reported, not failed.
    if (torn > 0) std::printf("reads that caught an in-place save: %d\n", torn.load());
#else
    EXPECT_EQ(torn, 0);
#endif
    EXPECT_EQ(folder.read_file(), ConfigStore::render());
    EXPECT_EQ(key_config.dunk_key_1, 199);
    EXPECT_EQ(key_config.tool_enabled, true);  // 200 toggles
}

// Two saves of one file at once, the first still taking its values while
// the second runs: the values are taken under the file's save lock, so the
// second save (with the newer value) waits for the first and its file is the
// one left. The first waits for the second to finish, bounded: where the
// second is held at the lock, the bound ends that wait.
TEST_F(ConfigSave, ASaveWithOlderValuesNeverFinishesLast) {
    SettingsFile file("two_saves.json", {"unusable, kept as ", "unusable, left alone", "cannot be opened"});
    std::atomic<int> value{1};
    std::promise<void> second_finished;
    std::future<void> second_done = second_finished.get_future();
    std::thread second;
    bool second_saved = false;
    EXPECT_TRUE(file.save([&] {
        const nlohmann::json taken = {{"value", value.load()}};
        value = 2;
        second = std::thread([&] {
            second_saved = file.save([&] { return nlohmann::json{{"value", value.load()}}; });
            second_finished.set_value();
        });
        second_done.wait_for(std::chrono::milliseconds(500));
        return taken;
    }));
    second.join();
    EXPECT_TRUE(second_saved);
    EXPECT_EQ(file.read_for_load().value_or("(no file)"), SettingsFile::render({{"value", 2}}));
}

#ifndef _WIN32
// A process killed at random moments while it saves never leaves a file that
// is anything but one complete version.
TEST_F(ConfigSave, KilledWhileSavingLeavesACompleteVersion) {
    std::mt19937 rng(12345);
    ConfigStore::save();
    const std::string version_a = ConfigStore::render();
    key_config.boost_key = 17;
    key_config.tool_enabled = false;
    const std::string version_b = ConfigStore::render();
    test_support::reset_key_config();
    for (int round = 0; round < 40; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (bool b = false;; b = !b) {
                key_config.boost_key = b ? 17 : 16;
                key_config.tool_enabled = !b;
                ConfigStore::save();
            }
        }
        usleep(std::uniform_int_distribution<int>(200, 20000)(rng));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        const std::string bytes = folder.read_file();
        ASSERT_TRUE(bytes == version_a || bytes == version_b) << "round " << round << ": " << bytes;
    }
}
#endif

}  // namespace
