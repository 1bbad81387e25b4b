// The settings the eight-member configuration file does not hold: sound cues
// and the game-only program. They live in a second small JSON file in the
// same folder ("hoopwright_settings.json"), so dunk_config.json stays exactly
// as it is. A missing or broken file means defaults; nothing here throws.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

class ExtraSettings {
public:
    static constexpr const char* file_name = "hoopwright_settings.json";

    // On by default; read by SoundCues::queue on any thread.
    std::atomic<bool> sound_cues{true};

    // The program that must own the foreground window for the shortcut and
    // the dunk-type switch to act; empty (the default) means any window.
    std::string game_program() const;
    void set_game_program(std::string name);

    // Both members back to their defaults.
    void reset();

    // Fills the members from the file. Missing or unreadable file, not one
    // JSON object: all defaults. A member that is absent or of the wrong
    // type: that member's default. Never writes the file. GUI thread, at
    // start-up.
    void load();

    // Writes both members crash-safely (platform::replace_file); false when
    // the file could not be written (memory keeps the values).
    bool save() const;

    // The exact file bytes: sorted keys, four-space indent, CR LF line ends
    // including the last, as the configuration file.
    std::string render() const;

    // The file's full path, beside the configuration file.
    static std::string path();

private:
    mutable std::mutex mutex_;       // guards program_
    mutable std::mutex save_mutex_;  // saves take turns, each rendering after taking it
    std::string program_;
};

// The process-wide instance; holds the defaults from program start.
extern ExtraSettings extra_settings;
