#include "config/options_store.h"

#include "config/player_options.h"
#include "config/settings_file.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace OptionsStore {
namespace {

using nlohmann::json;

constexpr const char* key_sound_cues = "sound_cues";
constexpr const char* key_game_program = "game_program";
constexpr const char* key_tap_ms = "tap_ms";
constexpr const char* key_gap_ms = "gap_ms";
constexpr const char* key_skipped_version = "skipped_version";
constexpr const char* key_input_backend = "input_backend";
constexpr const char* key_hide_on_close = "hide_to_tray_on_close";
constexpr const char* key_hide_at_start = "hide_to_tray_at_start";

// Saves from any thread take turns under its lock.
SettingsFile file{file_name,
                  {"选项文件无法使用，已改用默认选项；原文件另存为 ",
                   "选项文件无法使用，已改用默认选项；原文件无法另存，暂不覆盖",
                   "选项文件无法打开，已改用默认选项；原文件保留，暂不覆盖"}};

// A tap or gap as the file may hold it: a JSON integer (not 50.5, not "50")
// within the allowed range; anything else leaves the default.
void load_pause(const json& root, const char* key, std::atomic<std::uint32_t>& pause) {
    const auto it = root.find(key);
    if (it == root.end() || !it->is_number_integer()) return;
    // Read signed: a huge unsigned value turns negative and stays out of range.
    const std::int64_t ms = it->get<std::int64_t>();
    if (ms >= PlayerOptions::min_pause_ms && ms <= PlayerOptions::max_pause_ms) {
        pause = static_cast<std::uint32_t>(ms);
    }
}

json values() {
    json object;
    object[key_sound_cues] = player_options.sound_cues.load();
    object[key_game_program] = player_options.game_program();
    object[key_tap_ms] = player_options.tap_ms.load();
    object[key_gap_ms] = player_options.gap_ms.load();
    // Only once a version was skipped: files of earlier releases stay as they are.
    if (std::string skipped = player_options.skipped_version(); !skipped.empty()) {
        object[key_skipped_version] = std::move(skipped);
    }
    // Likewise the hide options, only once switched on.
    if (player_options.hide_to_tray_on_close) object[key_hide_on_close] = true;
    if (player_options.hide_to_tray_at_start) object[key_hide_at_start] = true;
    // Only when chosen: files of earlier releases stay as they are.
    if (const auto backend = player_options.input_backend.load(); backend != input_choice::Request::automatic) {
        object[key_input_backend] = input_choice::name_of(backend);
    }
    return object;
}

}  // namespace

void load() {
    player_options.reset();
    const std::optional<std::string> bytes = file.read_for_load();
    if (!bytes) return;
    // No exceptions: a parse error gives a discarded value, not a throw.
    const json root = json::parse(*bytes, nullptr, false);
    if (!root.is_object()) {
        // The first change would replace what the user typed: kept aside
        // first (or, failing that, the file is left alone for the run).
        file.set_aside_unusable(*bytes);
        return;
    }
    if (const auto it = root.find(key_sound_cues); it != root.end() && it->is_boolean()) {
        player_options.sound_cues = it->get<bool>();
    }
    if (const auto it = root.find(key_game_program); it != root.end() && it->is_string()) {
        player_options.set_game_program(it->get<std::string>());
    }
    if (const auto it = root.find(key_skipped_version); it != root.end() && it->is_string()) {
        player_options.set_skipped_version(it->get<std::string>());
    }
    load_pause(root, key_tap_ms, player_options.tap_ms);
    load_pause(root, key_gap_ms, player_options.gap_ms);
    for (auto [key, option] : {std::pair{key_hide_on_close, &player_options.hide_to_tray_on_close},
                               std::pair{key_hide_at_start, &player_options.hide_to_tray_at_start}}) {
        if (const auto it = root.find(key); it != root.end() && it->is_boolean()) *option = it->get<bool>();
    }
    if (const auto it = root.find(key_input_backend); it != root.end() && it->is_string()) {
        player_options.input_backend =
            input_choice::request_of(it->get<std::string>()).value_or(input_choice::Request::automatic);
    }
}

bool save() { return file.save(values); }

std::string render() { return SettingsFile::render(values()); }

std::string path() { return file.path(); }

bool save_failing() { return file.save_failing(); }

std::string load_warning() { return file.load_warning(); }

bool set_sound_cues(bool on) {
    player_options.sound_cues = on;
    return save();
}

bool set_game_program(std::string name) {
    player_options.set_game_program(std::move(name));
    return save();
}

bool set_pause(std::atomic<std::uint32_t>& pause, std::int64_t ms) {
    PlayerOptions::set_pause(pause, ms);
    return save();
}

bool reset_pauses() {
    player_options.tap_ms = PlayerOptions::default_pause_ms;
    player_options.gap_ms = PlayerOptions::default_pause_ms;
    return save();
}

bool set_hide_to_tray_on_close(bool on) {
    player_options.hide_to_tray_on_close = on;
    return save();
}

bool set_hide_to_tray_at_start(bool on) {
    player_options.hide_to_tray_at_start = on;
    return save();
}

bool set_input_backend(input_choice::Request backend) {
    player_options.input_backend = backend;
    return save();
}

bool set_skipped_version(std::string version) {
    player_options.set_skipped_version(std::move(version));
    return save();
}

}  // namespace OptionsStore
