#include "settings/player_options.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

PlayerOptions player_options;

namespace {

using nlohmann::json;

constexpr const char* key_sound_cues = "sound_cues";
constexpr const char* key_game_program = "game_program";
constexpr const char* key_tap_ms = "tap_ms";
constexpr const char* key_gap_ms = "gap_ms";
constexpr const char* key_skipped_version = "skipped_version";
constexpr const char* key_hide_on_close = "hide_to_tray_on_close";
constexpr const char* key_hide_at_start = "hide_to_tray_at_start";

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

}  // namespace

std::string PlayerOptions::game_program() const {
    const std::lock_guard lock(mutex_);
    return program_;
}

void PlayerOptions::set_game_program(std::string name) {
    const std::lock_guard lock(mutex_);
    program_ = std::move(name);
}

std::string PlayerOptions::skipped_version() const {
    const std::lock_guard lock(mutex_);
    return skipped_;
}

void PlayerOptions::set_skipped_version(std::string version) {
    const std::lock_guard lock(mutex_);
    skipped_ = std::move(version);
}

void PlayerOptions::set_pause(std::atomic<std::uint32_t>& pause, std::int64_t ms) {
    pause = static_cast<std::uint32_t>(std::clamp<std::int64_t>(ms, min_pause_ms, max_pause_ms));
}

void PlayerOptions::reset() {
    sound_cues = true;
    set_game_program("");
    set_skipped_version("");
    tap_ms = default_pause_ms;
    gap_ms = default_pause_ms;
    hide_to_tray_on_close = false;
    hide_to_tray_at_start = false;
}

void PlayerOptions::load() {
    reset();
    const std::optional<std::string> bytes = file_.read_for_load();
    if (!bytes) return;
    // No exceptions: a parse error gives a discarded value, not a throw.
    const json root = json::parse(*bytes, nullptr, false);
    if (!root.is_object()) {
        // The first change would replace what the user typed: kept aside
        // first (or, failing that, the file is left alone for the run).
        file_.set_aside_unusable(*bytes);
        return;
    }
    if (const auto it = root.find(key_sound_cues); it != root.end() && it->is_boolean()) {
        sound_cues = it->get<bool>();
    }
    if (const auto it = root.find(key_game_program); it != root.end() && it->is_string()) {
        set_game_program(it->get<std::string>());
    }
    if (const auto it = root.find(key_skipped_version); it != root.end() && it->is_string()) {
        set_skipped_version(it->get<std::string>());
    }
    for (auto [key, option] : {std::pair{key_hide_on_close, &hide_to_tray_on_close},
                               std::pair{key_hide_at_start, &hide_to_tray_at_start}}) {
        if (const auto it = root.find(key); it != root.end() && it->is_boolean()) *option = it->get<bool>();
    }
    load_pause(root, key_tap_ms, tap_ms);
    load_pause(root, key_gap_ms, gap_ms);
}

namespace {

json values_of(const PlayerOptions& options) {
    json object;
    object[key_sound_cues] = options.sound_cues.load();
    object[key_game_program] = options.game_program();
    object[key_tap_ms] = options.tap_ms.load();
    object[key_gap_ms] = options.gap_ms.load();
    // Only once a version was skipped: files of earlier releases stay as they are.
    if (std::string skipped = options.skipped_version(); !skipped.empty()) {
        object[key_skipped_version] = std::move(skipped);
    }
    // Likewise the hide options, only once switched on.
    if (options.hide_to_tray_on_close) object[key_hide_on_close] = true;
    if (options.hide_to_tray_at_start) object[key_hide_at_start] = true;
    return object;
}

}  // namespace

std::string PlayerOptions::render() const { return SettingsFile::render(values_of(*this)); }

bool PlayerOptions::save() {
    return file_.save([this] { return values_of(*this); });
}
