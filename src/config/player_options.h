// The player's options that the eight-member configuration file does not
// hold: sound cues, the game-only program, the dunk's tap and gap lengths,
// the skipped version, the keyboard backend and hiding to the notification
// area. The in-memory record, as KeyConfig is for the keys;
// OptionsStore (options_store.h) keeps it in its own file.
#pragma once

#include "platform/input_choice.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class PlayerOptions {
public:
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
    // In the file only when set.
    std::string skipped_version() const;
    void set_skipped_version(std::string version);

    // Which keyboard backend the Linux program runs ("input_backend":
    // "auto", the default, "x11" or "kernel"); read once, at start-up. An
    // unknown name means auto. In the file only when not auto.
    std::atomic<input_choice::Request> input_backend{input_choice::Request::automatic};

    // Hiding to the notification area, both off by default: the close box
    // hides the window instead of ending the program, and the program
    // starts with its window hidden. Neither hides anything where no icon
    // is on show. In the file only when on.
    std::atomic<bool> hide_to_tray_on_close{false};
    std::atomic<bool> hide_to_tray_at_start{false};

    // Every member back to its default.
    void reset();

private:
    mutable std::mutex mutex_;  // guards program_ and skipped_
    std::string program_;
    std::string skipped_;
};

// The process-wide instance; holds the defaults from program start.
extern PlayerOptions player_options;
