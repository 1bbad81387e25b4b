#include "settings/extra_settings.h"

#include "config/config_store.h"
#include "platform/platform.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

ExtraSettings extra_settings;

namespace {

using nlohmann::json;

constexpr const char* key_sound_cues = "sound_cues";
constexpr const char* key_game_program = "game_program";

}  // namespace

std::string ExtraSettings::game_program() const {
    const std::lock_guard lock(mutex_);
    return program_;
}

void ExtraSettings::set_game_program(std::string name) {
    const std::lock_guard lock(mutex_);
    program_ = std::move(name);
}

void ExtraSettings::reset() {
    sound_cues = true;
    set_game_program("");
}

std::string ExtraSettings::path() {
    return platform::config_directory() + "/" + file_name;
}

void ExtraSettings::load() {
    reset();
    std::ifstream in(path(), std::ios::binary);
    if (!in.is_open()) return;
    std::stringstream text;
    text << in.rdbuf();
    // No exceptions: a parse error gives a discarded value, not a throw.
    const json root = json::parse(text.str(), nullptr, false);
    if (!root.is_object()) return;
    if (const auto it = root.find(key_sound_cues); it != root.end() && it->is_boolean()) {
        sound_cues = it->get<bool>();
    }
    if (const auto it = root.find(key_game_program); it != root.end() && it->is_string()) {
        set_game_program(it->get<std::string>());
    }
}

std::string ExtraSettings::render() const {
    json object;
    object[key_sound_cues] = sound_cues.load();
    object[key_game_program] = game_program();
    // A window's class name may be any bytes; invalid UTF-8 is written as
    // U+FFFD instead of failing the save.
    return ConfigStore::with_crlf(object.dump(4, ' ', false, json::error_handler_t::replace) + "\n");
}

bool ExtraSettings::save() const {
    const std::lock_guard lock(save_mutex_);
    platform::make_directory(platform::config_directory());
    return platform::replace_file(path(), render());
}
