#include "config/settings_file.h"

#include "platform/platform.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

std::string SettingsFile::path() const {
    return (std::filesystem::path(platform::config_directory()) / name_).string();
}

std::optional<std::string> SettingsFile::read() const {
    std::ifstream in(path(), std::ios::binary);
    if (!in.is_open()) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool SettingsFile::save(const std::function<nlohmann::json()>& values) {
    const std::lock_guard lock(save_mutex_);
    platform::make_directory(platform::config_directory());
    return platform::replace_file(path(), render(values()));
}

std::string SettingsFile::render(const nlohmann::json& object) {
    // The library sorts an object's keys; every line end becomes CR LF.
    const std::string text = object.dump(4, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::string bytes;
    bytes.reserve(text.size() + 16);
    for (const char c : text) {
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
    return bytes;
}
