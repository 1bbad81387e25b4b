#include "config/settings_file.h"

#include "platform/platform.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace {

constexpr const char* line_save_failed = "设置无法保存到文件：";

}  // namespace

std::string SettingsFile::path() const {
    return (std::filesystem::path(platform::config_directory()) / name_).string();
}

std::optional<std::string> SettingsFile::read() const {
    // Not a regular file: nothing to read (and a named pipe would block).
    std::error_code error;
    if (!std::filesystem::is_regular_file(path(), error)) return std::nullopt;
    std::ifstream in(path(), std::ios::binary);
    if (!in.is_open()) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool SettingsFile::save(const std::function<nlohmann::json()>& values) {
    const std::lock_guard lock(save_mutex_);
    platform::make_directory(platform::config_directory());
    const bool saved = platform::replace_file(path(), render(values()));
    // One line per episode: a tool switched every 200 ms against a read-only
    // file would otherwise fill the console.
    if (!saved && !save_failing_.exchange(true)) platform::diagnostic_line(line_save_failed + path());
    if (saved) save_failing_ = false;
    return saved;
}

bool SettingsFile::keep_unusable(std::string_view bytes) {
    const std::lock_guard lock(save_mutex_);
    return platform::replace_file(path() + ".bad", bytes);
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
