// The player's options that the eight-member configuration file does not
// hold: sound cues, the game-only program, the dunk's tap and gap lengths and
// hiding to the notification area. They live in a second small
// JSON file in the same folder ("hoopwright_settings.json"), so
// dunk_config.json stays exactly as it is. A missing or broken file means
// defaults, and a broken one is kept as "hoopwright_settings.json.bad", as
// the configuration file is; nothing here throws.
#pragma once

#include "config/settings_file.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class PlayerOptions {
public:
    static constexpr const char* file_name = "hoopwright_settings.json";

    // On by default; read by SoundCues::queue on any thread.
    std::atomic<bool> sound_cues{true};

    // The program that must own the foreground window for the shortcut and
    // the dunk-type switch to act; empty (the default) means any window.
    std::string game_program() const;
    void set_game_program(std::string name);

    // The dunk's tap (the tapped key held) and gap (before the held key goes
    // down), whole milliseconds within the allowed range; the sequencer reads
    // each once per dunk, on any thread.
    static constexpr std::uint32_t default_pause_ms = 50;
    static constexpr std::uint32_t min_pause_ms = 20;
    static constexpr std::uint32_t max_pause_ms = 200;
    std::atomic<std::uint32_t> tap_ms{default_pause_ms};
    std::atomic<std::uint32_t> gap_ms{default_pause_ms};
    // Sets one of the two above, brought into the allowed range.
    static void set_pause(std::atomic<std::uint32_t>& pause, std::int64_t ms);

    // The served version the player chose to skip: the panel's update line
    // stays hidden until a newer one is served. Empty (the default): none.
    // In the file only when set. GUI thread.
    std::string skipped_version() const;
    void set_skipped_version(std::string version);

    // Hiding to the notification area, both off by default: the close box
    // hides the window instead of ending the program, and the program
    // starts with its window hidden. Neither hides anything where no icon
    // is on show. In the file only when on. GUI thread.
    std::atomic<bool> hide_to_tray_on_close{false};
    std::atomic<bool> hide_to_tray_at_start{false};

    // Every member back to its default.
    void reset();

    // Fills the members from the file. Missing file: all defaults. Not one
    // JSON object: all defaults, the bytes kept as "<file>.bad" and a line
    // says so. A file that cannot be opened, or a broken one that cannot be
    // kept: all defaults, a line, and the file stays as it is for the run
    // (saves fail). A member that is absent, of the wrong type or out of
    // range (a tap or gap that is not a whole number of ms within 20..200):
    // that member's default. Never writes the file. GUI thread, at start-up.
    void load();

    // Writes every member crash-safely; false when the file could not be
    // written (memory keeps the values).
    bool save();

    // The exact file bytes (sorted keys, four-space indent, CR LF line ends
    // including the last, as the configuration file).
    std::string render() const;

    // The file's full path, beside the configuration file.
    std::string path() const { return file_.path(); }

    // True from a failed save until one succeeds.
    bool save_failing() const { return file_.save_failing(); }

    // The line the last load said about a file it could not use, "" when
    // none (the panel shows it for the run).
    std::string load_warning() const { return file_.load_warning(); }

private:
    mutable std::mutex mutex_;  // guards program_ and skipped_
    std::string program_;
    std::string skipped_;
    SettingsFile file_{file_name,
                       {"选项文件无法使用，已改用默认选项；原文件另存为 ",
                        "选项文件无法使用，已改用默认选项；原文件无法另存，暂不覆盖",
                        "选项文件无法打开，已改用默认选项；原文件保留，暂不覆盖"}};
};

// The process-wide instance; holds the defaults from program start.
extern PlayerOptions player_options;
