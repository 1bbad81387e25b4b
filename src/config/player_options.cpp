#include "config/player_options.h"

#include <algorithm>

PlayerOptions player_options;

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
    input_backend = input_choice::Request::automatic;
    hide_to_tray_on_close = false;
    hide_to_tray_at_start = false;
}
