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

std::optional<std::string> SettingsFile::read_for_load() {
    const std::string file = path();
    note(file, LoadNote::none, false);
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(file, error);
    if (status.type() == std::filesystem::file_type::not_found) return std::nullopt;
    // Only a regular file is read (a named pipe would block). Anything else
    // there, or a file that will not open, may hold what the user typed:
    // defaults for this run, and the file stays.
    if (!error && std::filesystem::is_regular_file(status)) {
        std::ifstream in(file, std::ios::binary);
        if (in.is_open()) {
            std::ostringstream bytes;
            bytes << in.rdbuf();
            if (!in.bad()) return bytes.str();
        }
    }
    note(file, LoadNote::unopenable, true);
    return std::nullopt;
}

bool SettingsFile::set_aside_unusable(std::string_view bytes) {
    const std::string file = path();
    bool kept = false;
    {
        const std::lock_guard lock(save_mutex_);
        kept = platform::replace_file(file + ".bad", bytes);
    }
    // Without a copy, replacing the file would lose what the user typed.
    note(file, kept ? LoadNote::unusable_kept : LoadNote::unusable_left, !kept);
    return kept;
}

void SettingsFile::note(const std::string& path, LoadNote what, bool leave_alone) {
    {
        const std::lock_guard lock(note_mutex_);
        noted_path_ = path;
        load_note_ = what;
        left_alone_ = leave_alone;
    }
    if (what != LoadNote::none) platform::diagnostic_line(load_warning());
}

bool SettingsFile::left_alone(const std::string& path) const {
    const std::lock_guard lock(note_mutex_);
    return left_alone_ && noted_path_ == path;
}

std::string SettingsFile::load_warning() const {
    LoadNote what = LoadNote::none;
    std::string noted;
    {
        const std::lock_guard lock(note_mutex_);
        what = load_note_;
        noted = noted_path_;
    }
    if (what == LoadNote::none || noted != path()) return {};
    switch (what) {
    case LoadNote::none: return {};
    case LoadNote::unusable_kept: return std::string(lines_.unusable_kept) + name_ + ".bad";
    case LoadNote::unusable_left: return lines_.unusable_left;
    case LoadNote::unopenable: return lines_.unopenable;
    }
    return {};
}

bool SettingsFile::save(const std::function<nlohmann::json()>& values) {
    const std::lock_guard lock(save_mutex_);
    bool saved = false;
    // A file the load had to leave alone keeps its bytes for the whole run.
    if (!left_alone(path())) {
        platform::make_directory(platform::config_directory());
        saved = platform::replace_file(path(), render(values()));
    }
    // One line per episode: a tool switched every 200 ms against a read-only
    // file would otherwise fill the console.
    if (!saved && !save_failing_.exchange(true)) platform::diagnostic_line(line_save_failed + path());
    if (saved) save_failing_ = false;
    return saved;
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
