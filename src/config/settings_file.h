// One small JSON file in the configuration folder, kept the way both of the
// program's settings files are: rendered with sorted keys, a four-space
// indent and CR LF line ends (the last included), and replaced crash-safely,
// its saves taking turns under the file's own lock. Each store names its file
// and the lines its load says about it.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

// What a store's load says, on the error stream and in the panel, about a
// file it could not use; `unusable_kept` is followed by the copy's name.
struct LoadLines {
    const char* unusable_kept;
    const char* unusable_left;
    const char* unopenable;
};

class SettingsFile {
public:
    // `name`: the file's name inside platform::config_directory().
    SettingsFile(const char* name, const LoadLines& lines) : name_(name), lines_(lines) {}
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    const char* name() const { return name_; }
    // The folder and the name joined with the platform's separator.
    std::string path() const;

    // The start of a store's load: forgets what an earlier load said and
    // returns the file's bytes. Nothing when there is no file (a dangling
    // link included): the store uses its defaults. Nothing too when
    // something is there that cannot be opened (no read permission, held
    // open without read sharing, a folder, a device): the store uses its
    // defaults, the file is left as it is (no save replaces it until the
    // next load) and a line says so.
    std::optional<std::string> read_for_load();

    // Bytes read for a load that the store could not use: kept beside the
    // file as "<name>.bad" (crash-safely, replacing an earlier copy), and
    // true: the file may be replaced. When no copy can be written the file
    // is left as it is until the next load instead, and false. A line says
    // which.
    bool set_aside_unusable(std::string_view bytes);

    // What the last load said about the file ("" when nothing), for the
    // panel. Any thread.
    std::string load_warning() const;
    // True when the last load found a file that no save may replace.
    bool left_alone() const { return left_alone(path()); }

    // Makes the folder if needed and replaces the file with render(values()).
    // `values` runs after the save lock is taken, so the last save to finish
    // has written the newest values. False when the file could not be
    // written, or is left as it is since the load; the old file is then
    // untouched. The first failure after a success (or the first ever)
    // writes one diagnostic line naming the file.
    bool save(const std::function<nlohmann::json()>& values);

    // True from a failed save until one succeeds: memory holds values the
    // file does not have. Any thread.
    bool save_failing() const { return save_failing_.load(); }

    // The exact file bytes of a JSON object. Text that is not valid UTF-8 (a
    // window's class name may be any bytes) is written as U+FFFD instead of
    // failing the save.
    static std::string render(const nlohmann::json& object);

private:
    enum class LoadNote { none, unusable_kept, unusable_left, unopenable };
    // Notes what the load made of the file at `path` and says it.
    void note(const std::string& path, LoadNote what, bool leave_alone);
    bool left_alone(const std::string& path) const;

    const char* name_;
    LoadLines lines_;
    std::mutex save_mutex_;
    std::atomic<bool> save_failing_{false};
    // What the last load said and whether saves must leave the file alone,
    // for the file it read: only that path (fixed in the program; each test
    // has a folder of its own).
    mutable std::mutex note_mutex_;  // taken alone or inside the save lock
    LoadNote load_note_ = LoadNote::none;
    bool left_alone_ = false;
    std::string noted_path_;
};
