// One small JSON file in the configuration folder, kept the way both of the
// program's settings files are: rendered with sorted keys, a four-space
// indent and CR LF line ends (the last included), and replaced crash-safely,
// its saves taking turns under the file's own lock. Each store names its file.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

class SettingsFile {
public:
    // `name`: the file's name inside platform::config_directory().
    explicit SettingsFile(const char* name) : name_(name) {}
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    const char* name() const { return name_; }
    // The folder and the name joined with the platform's separator.
    std::string path() const;

    // The file's bytes; nothing when it is not a file that can be opened
    // (missing, a folder, a device).
    std::optional<std::string> read() const;

    // Makes the folder if needed and replaces the file with render(values()).
    // `values` runs after the save lock is taken, so the last save to finish
    // has written the newest values. False when the file could not be
    // written; the old file is then untouched. The first failure after a
    // success (or the first ever) writes one diagnostic line naming the file.
    bool save(const std::function<nlohmann::json()>& values);

    // True from a failed save until one succeeds: memory holds values the
    // file does not have. Any thread.
    bool save_failing() const { return save_failing_.load(); }

    // Keeps `bytes` beside the file as "<name>.bad" (crash-safely, replacing
    // an earlier one): for a file about to be replaced because it could not
    // be used. False when that could not be written.
    bool keep_unusable(std::string_view bytes);

    // The exact file bytes of a JSON object. Text that is not valid UTF-8 (a
    // window's class name may be any bytes) is written as U+FFFD instead of
    // failing the save.
    static std::string render(const nlohmann::json& object);

private:
    const char* name_;
    std::mutex save_mutex_;
    std::atomic<bool> save_failing_{false};
};
