// The player's options file: broken inputs give defaults without an
// exception, saves are crash-safe and byte-exact, and the configuration
// file is left as it is.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "config/config_store.h"
#include "config/options_store.h"
#include "config/player_options.h"
#include "sim_world.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* line_kept = "选项文件无法使用，已改用默认选项；原文件另存为 hoopwright_settings.json.bad";
constexpr const char* line_left = "选项文件无法使用，已改用默认选项；原文件无法另存，暂不覆盖";
constexpr const char* line_unopenable = "选项文件无法打开，已改用默认选项；原文件保留，暂不覆盖";

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

struct LoadCase {
    const char* name;
    const char* bytes;  // null: no file at all
    bool sound_cues;
    const char* game_program;
    bool unusable = false;  // not one JSON object: kept as the .bad copy
};

// Starting from non-default values, so a case that leaves memory alone fails.
const LoadCase load_cases[] = {
    {"missing_file", nullptr, true, ""},
    {"empty_file", "", true, "", true},
    {"not_json", "sound_cues: no", true, "", true},
    {"truncated", "{\"sound_cues\": false, \"game_pro", true, "", true},
    {"trailing_garbage", "{\"sound_cues\": false} }", true, "", true},
    {"root_array", "[false, \"game.exe\"]", true, "", true},
    {"root_null", "null", true, "", true},
    {"root_string", "\"game.exe\"", true, "", true},
    {"empty_object", "{}", true, ""},
    {"wrong_types", "{\"sound_cues\": \"false\", \"game_program\": 7}", true, ""},
    {"number_for_bool", "{\"sound_cues\": 0}", true, ""},
    {"null_members", "{\"sound_cues\": null, \"game_program\": null}", true, ""},
    {"object_program", "{\"game_program\": {\"name\": \"game.exe\"}}", true, ""},
    {"one_good_one_bad", "{\"sound_cues\": false, \"game_program\": []}", false, ""},
    {"both_good", "{\"game_program\": \"game.exe\", \"sound_cues\": false}", false, "game.exe"},
    {"bom_crlf_unknown_member", "\xEF\xBB\xBF{\r\n\"extra\": 1,\r\n\"game_program\": \"游戏.exe\"\r\n}\r\n", true,
     "游戏.exe"},
    {"invalid_utf8", "{\"game_program\": \"\xFF\xFE\"}", true, "", true},
};

class PlayerOptionsLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(PlayerOptionsLoad, BrokenInputGivesDefaults) {
    const LoadCase& c = GetParam();
    test_support::ConfigFolder folder;
    const fs::path path = folder.dir() / "hoopwright_settings.json";
    if (c.bytes) write(path, c.bytes);
    player_options.sound_cues = false;
    player_options.set_game_program("left over");
    (void)sim::take_diagnostics();
    EXPECT_NO_THROW(OptionsStore::load());
    EXPECT_EQ(player_options.sound_cues.load(), c.sound_cues);
    EXPECT_EQ(player_options.game_program(), c.game_program);
    // Loading never writes: what was there stays byte for byte.
    EXPECT_EQ(fs::exists(path), c.bytes != nullptr);
    if (c.bytes) {
        EXPECT_EQ(read(path), c.bytes);
    }
    // An unusable file is kept beside it before any save can replace it,
    // and the error stream and the panel say so; nothing else leaves either.
    const fs::path bad = folder.dir() / "hoopwright_settings.json.bad";
    EXPECT_EQ(fs::exists(bad), c.unusable);
    if (c.unusable) {
        EXPECT_EQ(read(bad), c.bytes);
    }
    const std::string line = c.unusable ? line_kept : "";
    EXPECT_EQ(sim::take_diagnostics(), c.unusable ? std::vector<std::string>{line} : std::vector<std::string>{});
    EXPECT_EQ(OptionsStore::load_warning(), line);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayerOptionsLoad, ::testing::ValuesIn(load_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The tap and gap lengths: whole ms within 20..200, each member on its own;
// anything else is that member's 50. Starting from other values, so a case
// that leaves memory alone fails.
struct PauseCase {
    const char* name;
    const char* bytes;
    std::uint32_t tap, gap;
    bool sound_cues;
};
const PauseCase pause_cases[] = {
    {"absent", "{}", 50, 50, true},
    {"set", "{\"tap_ms\": 80, \"gap_ms\": 30}", 80, 30, true},
    {"range_ends", "{\"tap_ms\": 20, \"gap_ms\": 200}", 20, 200, true},
    {"just_outside", "{\"tap_ms\": 19, \"gap_ms\": 201}", 50, 50, true},
    {"strings", "{\"tap_ms\": \"50\", \"gap_ms\": \"80\"}", 50, 50, true},
    {"fractions", "{\"tap_ms\": 50.5, \"gap_ms\": 80.0}", 50, 50, true},
    {"exponent", "{\"tap_ms\": 8e1, \"gap_ms\": 30}", 50, 30, true},
    {"negative_and_huge", "{\"tap_ms\": -80, \"gap_ms\": 18446744073709551615}", 50, 50, true},
    {"bool_and_null", "{\"tap_ms\": true, \"gap_ms\": null}", 50, 50, true},
    {"one_refused_one_kept", "{\"tap_ms\": 19, \"gap_ms\": 30, \"sound_cues\": false}", 50, 30, false},
    {"other_refused_too", "{\"tap_ms\": 120, \"gap_ms\": [30], \"sound_cues\": false}", 120, 50, false},
};

class PlayerOptionsPauses : public ::testing::TestWithParam<PauseCase> {};

TEST_P(PlayerOptionsPauses, LoadKeepsWholeMillisecondsInRangeOnly) {
    const PauseCase& c = GetParam();
    test_support::ConfigFolder folder;
    const fs::path path = folder.dir() / "hoopwright_settings.json";
    write(path, c.bytes);
    player_options.tap_ms = 123;
    player_options.gap_ms = 77;
    EXPECT_NO_THROW(OptionsStore::load());
    EXPECT_EQ(player_options.tap_ms.load(), c.tap);
    EXPECT_EQ(player_options.gap_ms.load(), c.gap);
    EXPECT_EQ(player_options.sound_cues.load(), c.sound_cues);
    EXPECT_EQ(read(path), c.bytes);  // not rewritten at load
    player_options.reset();
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayerOptionsPauses, ::testing::ValuesIn(pause_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlayerOptionsPauses, SetKeepsTheRange) {
    struct Case {
        std::int64_t asked;
        std::uint32_t kept;
    };
    for (const Case c : {Case{80, 80}, Case{20, 20}, Case{200, 200}, Case{19, 20}, Case{201, 200}, Case{-5, 20},
                         Case{1'000'000'000'000, 200}}) {
        std::atomic<std::uint32_t> pause{50};
        PlayerOptions::set_pause(pause, c.asked);
        EXPECT_EQ(pause.load(), c.kept) << c.asked;
    }
}

TEST(PlayerOptionsFile, DirectoryInPlaceOfTheFileGivesDefaults) {
    test_support::ConfigFolder folder;
    fs::create_directories(folder.dir() / "hoopwright_settings.json");
    player_options.sound_cues = false;
    (void)sim::take_diagnostics();
    EXPECT_NO_THROW(OptionsStore::load());
    EXPECT_TRUE(player_options.sound_cues.load());
    // Something is there that cannot be opened: not a missing file.
    EXPECT_EQ(sim::take_diagnostics(), std::vector<std::string>{line_unopenable});
    EXPECT_EQ(OptionsStore::load_warning(), line_unopenable);
    EXPECT_FALSE(OptionsStore::save());  // cannot replace a directory
    EXPECT_TRUE(fs::is_directory(folder.dir() / "hoopwright_settings.json"));
    (void)sim::take_diagnostics();
}

// The slip reported by players: a broken file, then a change in the panel.
// What they typed is in the .bad copy; the change is in the file.
TEST(PlayerOptionsFile, ABrokenFileSurvivesTheFirstChange) {
    test_support::ConfigFolder folder;
    const fs::path path = folder.dir() / "hoopwright_settings.json";
    const std::string typed = "{\"game_program\": \"NBA2K.exe\", \"tap_ms\": 70,}";
    write(path, typed);
    OptionsStore::load();
    EXPECT_EQ(player_options.game_program(), "");
    player_options.sound_cues = false;
    ASSERT_TRUE(OptionsStore::save());
    EXPECT_EQ(read(folder.dir() / "hoopwright_settings.json.bad"), typed);
    EXPECT_NE(read(path).find("\"sound_cues\": false"), std::string::npos);
    EXPECT_EQ(sim::take_diagnostics(), std::vector<std::string>{line_kept});
    player_options.reset();
}

// Where no copy can be kept, the broken file is not replaced during the run:
// saves fail (and say so) until a load finds things usable again.
TEST(PlayerOptionsFile, ABrokenFileThatCannotBeKeptIsLeftForTheRun) {
    test_support::ConfigFolder folder;
    const fs::path path = folder.dir() / "hoopwright_settings.json";
    const fs::path bad = folder.dir() / "hoopwright_settings.json.bad";
    const std::string typed = "{\"game_program\": \"NBA2K.exe\",}";
    write(path, typed);
    fs::create_directories(bad);  // no copy can be written
    (void)sim::take_diagnostics();
    OptionsStore::load();
    EXPECT_EQ(OptionsStore::load_warning(), line_left);
    player_options.sound_cues = false;
    EXPECT_FALSE(OptionsStore::save());
    EXPECT_TRUE(OptionsStore::save_failing());
    EXPECT_EQ(read(path), typed);
    EXPECT_EQ(sim::take_diagnostics(),
              (std::vector<std::string>{line_left, "设置无法保存到文件：" + path.string()}));

    fs::remove(bad);
    OptionsStore::load();
    EXPECT_EQ(OptionsStore::load_warning(), line_kept);
    EXPECT_TRUE(OptionsStore::save());
    EXPECT_FALSE(OptionsStore::save_failing());
    EXPECT_EQ(read(bad), typed);
    (void)sim::take_diagnostics();
    player_options.reset();
}

TEST(PlayerOptionsFile, SaveWritesExactBytesBesideAnUntouchedConfiguration) {
    test_support::ConfigFolder folder;
    test_support::reset_key_config();
    ConfigStore::save();
    const std::string config_before = read(folder.file());

    player_options.reset();
    player_options.set_game_program("Game.exe");
    player_options.sound_cues = false;
    player_options.tap_ms = 80;
    player_options.gap_ms = 30;
    ASSERT_TRUE(OptionsStore::save());
    const fs::path path = folder.dir() / "hoopwright_settings.json";
    EXPECT_EQ(read(path), "{\r\n    \"game_program\": \"Game.exe\",\r\n    \"gap_ms\": 30,\r\n    "
                          "\"sound_cues\": false,\r\n    \"tap_ms\": 80\r\n}\r\n");
    EXPECT_EQ(read(folder.file()), config_before);
    EXPECT_EQ(config_before, test_support::default_file);

    // Only the two files: no temporary left behind.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.dir())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"dunk_config.json", "hoopwright_settings.json"}));

    // Round trip through the file.
    player_options.reset();
    OptionsStore::load();
    EXPECT_FALSE(player_options.sound_cues.load());
    EXPECT_EQ(player_options.game_program(), "Game.exe");
    EXPECT_EQ(player_options.tap_ms.load(), 80u);
    EXPECT_EQ(player_options.gap_ms.load(), 30u);
    player_options.reset();
}

TEST(PlayerOptionsFile, DefaultsAndUnwritableNamesSave) {
    test_support::ConfigFolder folder;
    player_options.reset();
    ASSERT_TRUE(OptionsStore::save());
    const fs::path path = folder.dir() / "hoopwright_settings.json";
    EXPECT_EQ(read(path), "{\r\n    \"game_program\": \"\",\r\n    \"gap_ms\": 50,\r\n    \"sound_cues\": true,\r\n    "
                          "\"tap_ms\": 50\r\n}\r\n");
    // A class name that is not UTF-8 is saved with a replacement character
    // instead of failing (or throwing from) the save.
    player_options.set_game_program("caf\xE9");
    ASSERT_TRUE(OptionsStore::save());
    EXPECT_EQ(read(path), "{\r\n    \"game_program\": \"caf\xEF\xBF\xBD\",\r\n    \"gap_ms\": 50,\r\n    "
                          "\"sound_cues\": true,\r\n    \"tap_ms\": 50\r\n}\r\n");
    player_options.reset();
}

TEST(PlayerOptionsFile, SkippedVersionIsWrittenOnceSetAndReadBack) {
    test_support::ConfigFolder folder;
    player_options.reset();
    player_options.set_skipped_version("1.2.0");
    ASSERT_TRUE(OptionsStore::save());
    const fs::path path = folder.dir() / "hoopwright_settings.json";
    EXPECT_EQ(read(path), "{\r\n    \"game_program\": \"\",\r\n    \"gap_ms\": 50,\r\n    \"skipped_version\": "
                          "\"1.2.0\",\r\n    \"sound_cues\": true,\r\n    \"tap_ms\": 50\r\n}\r\n");
    player_options.reset();
    EXPECT_EQ(player_options.skipped_version(), "");
    OptionsStore::load();
    EXPECT_EQ(player_options.skipped_version(), "1.2.0");

    // Not a string: none skipped, the other members still read.
    write(path, "{\"skipped_version\": 120, \"tap_ms\": 80}");
    OptionsStore::load();
    EXPECT_EQ(player_options.skipped_version(), "");
    EXPECT_EQ(player_options.tap_ms.load(), 80u);
    player_options.reset();
}

// Each change the player makes is one call: memory and the file both have it
// when the call returns, and the other members are as they were.
struct ChangeCase {
    const char* name;
    bool (*change)();
    const char* file;  // the whole file after the call, from the defaults
};

const ChangeCase change_cases[] = {
    {"sound_cues_off", [] { return OptionsStore::set_sound_cues(false); },
     "{\r\n    \"game_program\": \"\",\r\n    \"gap_ms\": 50,\r\n    \"sound_cues\": false,\r\n    \"tap_ms\": 50\r\n}\r\n"},
    {"game_program", [] { return OptionsStore::set_game_program("Game.exe"); },
     "{\r\n    \"game_program\": \"Game.exe\",\r\n    \"gap_ms\": 50,\r\n    \"sound_cues\": true,\r\n    \"tap_ms\": 50\r\n}\r\n"},
    {"tap_above_range", [] { return OptionsStore::set_pause(player_options.tap_ms, 500); },
     "{\r\n    \"game_program\": \"\",\r\n    \"gap_ms\": 50,\r\n    \"sound_cues\": true,\r\n    \"tap_ms\": 200\r\n}\r\n"},
    {"gap_below_range", [] { return OptionsStore::set_pause(player_options.gap_ms, -3); },
     "{\r\n    \"game_program\": \"\",\r\n    \"gap_ms\": 20,\r\n    \"sound_cues\": true,\r\n    \"tap_ms\": 50\r\n}\r\n"},
    {"pauses_reset", [] {
         player_options.tap_ms = 120;
         player_options.gap_ms = 30;
         return OptionsStore::reset_pauses();
     },
     "{\r\n    \"game_program\": \"\",\r\n    \"gap_ms\": 50,\r\n    \"sound_cues\": true,\r\n    \"tap_ms\": 50\r\n}\r\n"},
    {"input_backend", [] { return OptionsStore::set_input_backend(input_choice::Request::kernel); },
     "{\r\n    \"game_program\": \"\",\r\n    \"gap_ms\": 50,\r\n    \"input_backend\": \"kernel\",\r\n    "
     "\"sound_cues\": true,\r\n    \"tap_ms\": 50\r\n}\r\n"},
    {"hide_on_close", [] { return OptionsStore::set_hide_to_tray_on_close(true); },
     "{\r\n    \"game_program\": \"\",\r\n    \"gap_ms\": 50,\r\n    \"hide_to_tray_on_close\": true,\r\n    "
     "\"sound_cues\": true,\r\n    \"tap_ms\": 50\r\n}\r\n"},
    {"hide_at_start", [] { return OptionsStore::set_hide_to_tray_at_start(true); },
     "{\r\n    \"game_program\": \"\",\r\n    \"gap_ms\": 50,\r\n    \"hide_to_tray_at_start\": true,\r\n    "
     "\"sound_cues\": true,\r\n    \"tap_ms\": 50\r\n}\r\n"},
    {"skipped_version", [] { return OptionsStore::set_skipped_version("1.2.0"); },
     "{\r\n    \"game_program\": \"\",\r\n    \"gap_ms\": 50,\r\n    \"skipped_version\": \"1.2.0\",\r\n    "
     "\"sound_cues\": true,\r\n    \"tap_ms\": 50\r\n}\r\n"},
};

class OptionsChange : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(OptionsChange, IsInMemoryAndInTheFileWhenTheCallReturns) {
    const ChangeCase& c = GetParam();
    test_support::ConfigFolder folder;
    player_options.reset();
    ASSERT_TRUE(c.change());
    EXPECT_EQ(read(folder.dir() / OptionsStore::file_name), c.file);
    EXPECT_EQ(OptionsStore::render(), c.file);  // memory says the same
    player_options.reset();
}

INSTANTIATE_TEST_SUITE_P(Calls, OptionsChange, ::testing::ValuesIn(change_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OptionsChange, AFailedSaveKeepsTheChangeInMemoryAndSaysSo) {
    test_support::ConfigFolder folder;
    player_options.reset();
    // A folder where the file should be: the save cannot replace it.
    fs::create_directories(folder.dir() / OptionsStore::file_name);
    EXPECT_FALSE(OptionsStore::set_sound_cues(false));
    EXPECT_FALSE(player_options.sound_cues.load());
    EXPECT_TRUE(OptionsStore::save_failing());
    (void)sim::take_diagnostics();
    fs::remove_all(folder.dir() / OptionsStore::file_name);
    EXPECT_TRUE(OptionsStore::set_sound_cues(true));
    EXPECT_FALSE(OptionsStore::save_failing());
    player_options.reset();
}

TEST(PlayerOptionsFile, InputBackendIsWrittenOnlyWhenChosenAndReadBack) {
    test_support::ConfigFolder folder;
    const fs::path path = folder.dir() / "hoopwright_settings.json";
    player_options.reset();
    player_options.input_backend = input_choice::Request::kernel;
    ASSERT_TRUE(OptionsStore::save());
    EXPECT_EQ(read(path), "{\r\n    \"game_program\": \"\",\r\n    \"gap_ms\": 50,\r\n    \"input_backend\": "
                          "\"kernel\",\r\n    \"sound_cues\": true,\r\n    \"tap_ms\": 50\r\n}\r\n");
    player_options.reset();
    OptionsStore::load();
    EXPECT_EQ(player_options.input_backend.load(), input_choice::Request::kernel);

    struct Case {
        const char* file;
        input_choice::Request read;
    };
    const Case cases[] = {
        {"{\"input_backend\": \"x11\"}", input_choice::Request::x11},
        {"{\"input_backend\": \"auto\"}", input_choice::Request::automatic},
        {"{\"input_backend\": \"wayland\"}", input_choice::Request::automatic},
        {"{\"input_backend\": 2, \"tap_ms\": 80}", input_choice::Request::automatic},
        {"{\"tap_ms\": 80}", input_choice::Request::automatic},
    };
    for (const Case& c : cases) {
        write(path, c.file);
        player_options.input_backend = input_choice::Request::kernel;
        OptionsStore::load();
        EXPECT_EQ(player_options.input_backend.load(), c.read) << c.file;
    }
    // Auto again: the member leaves the file.
    player_options.input_backend = input_choice::Request::automatic;
    ASSERT_TRUE(OptionsStore::save());
    EXPECT_EQ(read(path).find("input_backend"), std::string::npos);
    player_options.reset();
}

// The hide options: off by default and then not in the file (files of
// earlier releases stay as they are); written once on, read back; anything
// but a JSON boolean is off.
TEST(PlayerOptionsFile, HideOptionsAreWrittenOnceOnAndReadBack) {
    test_support::ConfigFolder folder;
    player_options.reset();
    EXPECT_FALSE(player_options.hide_to_tray_on_close.load());
    EXPECT_FALSE(player_options.hide_to_tray_at_start.load());
    player_options.hide_to_tray_on_close = true;
    ASSERT_TRUE(OptionsStore::save());
    const fs::path path = folder.dir() / "hoopwright_settings.json";
    EXPECT_EQ(read(path), "{\r\n    \"game_program\": \"\",\r\n    \"gap_ms\": 50,\r\n    \"hide_to_tray_on_close\": "
                          "true,\r\n    \"sound_cues\": true,\r\n    \"tap_ms\": 50\r\n}\r\n");
    player_options.reset();
    OptionsStore::load();
    EXPECT_TRUE(player_options.hide_to_tray_on_close.load());
    EXPECT_FALSE(player_options.hide_to_tray_at_start.load());

    const std::pair<const char*, bool> cases[] = {
        {R"({"hide_to_tray_at_start": true})", true},
        {R"({"hide_to_tray_at_start": false})", false},
        {R"({"hide_to_tray_at_start": 1})", false},
        {R"({"hide_to_tray_at_start": "true"})", false},
    };
    for (const auto& [text, on] : cases) {
        write(path, text);
        OptionsStore::load();
        EXPECT_EQ(player_options.hide_to_tray_at_start.load(), on) << text;
        EXPECT_FALSE(player_options.hide_to_tray_on_close.load()) << text;
    }
    player_options.reset();
}

}  // namespace
