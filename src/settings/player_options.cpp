#include "settings/player_options.h"

#include <nlohmann/json.hpp>

PlayerOptions player_options;

namespace {

using nlohmann::json;

constexpr const char* key_sound_cues = "sound_cues";
constexpr const char* key_game_program = "game_program";

}  // namespace

std::string PlayerOptions::game_program() const {
    const std::lock_guard lock(mutex_);
    return program_;
}

void PlayerOptions::set_game_program(std::string name) {
    const std::lock_guard lock(mutex_);
    program_ = std::move(name);
}

void PlayerOptions::reset() {
    sound_cues = true;
    set_game_program("");
}

void PlayerOptions::load() {
    reset();
    const std::optional<std::string> bytes = file_.read();
    if (!bytes) return;
    // No exceptions: a parse error gives a discarded value, not a throw.
    const json root = json::parse(*bytes, nullptr, false);
    if (!root.is_object()) return;
    if (const auto it = root.find(key_sound_cues); it != root.end() && it->is_boolean()) {
        sound_cues = it->get<bool>();
    }
    if (const auto it = root.find(key_game_program); it != root.end() && it->is_string()) {
        set_game_program(it->get<std::string>());
    }
}

namespace {

json values_of(const PlayerOptions& options) {
    json object;
    object[key_sound_cues] = options.sound_cues.load();
    object[key_game_program] = options.game_program();
    return object;
}

}  // namespace

std::string PlayerOptions::render() const { return SettingsFile::render(values_of(*this)); }

bool PlayerOptions::save() {
    return file_.save([this] { return values_of(*this); });
}
