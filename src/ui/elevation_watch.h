// Watches for a window run as administrator in front: the system then drops
// the keys the tool sends and hides the keyboard from it, so the tool would
// say "on" and do nothing. The GUI loop asks it when the window in front may
// have changed; the panel shows a warning while it lasts and offers a restart
// as administrator. With a game program chosen, only that program in front
// counts (the tool does not act elsewhere anyway); without one, any window.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

class ElevationWatch {
public:
    // How often the system is asked, in the clock of poll().
    static constexpr std::int64_t poll_interval_ms = 500;

    // What the panel warns of.
    enum class Warning {
        none,
        window_in_front,  // no game chosen: the window in front, whichever it is
        game,             // the chosen game is that window
    };

    // The rule: nothing unless the window in front runs above us; then the
    // window in front when no game program is chosen, else the game when it
    // is that window's program (names compared as the game filter compares
    // them: ASCII letters in either case), else nothing (Task Manager or an
    // administrator console in front of a game-only tool).
    static Warning warning_for(platform::ForegroundLevel level, std::string_view foreground_program,
                               std::string_view game_program);

    // GUI thread, with a monotonic time in ms, whenever the window in front
    // or the game choice may have changed (the shell: at its start and after
    // each change made elsewhere, the foreground program's and the options
    // popup's among them). Asks the system at the first call and then at
    // most once per poll_interval_ms; decides again at every call, from the
    // last known window and the game chosen now. An answer of "unknown" (no
    // foreground window, or it is ours, as when the user looks at the panel)
    // keeps the last known window.
    // Writes one diagnostic line when a warning episode starts.
    void poll(std::int64_t now_ms);

    Warning warning() const { return warning_; }

    // How long until poll() would ask the system again (0: at the next call).
    std::int64_t ms_until_next_ask(std::int64_t now_ms) const {
        return asked_ && now_ms < next_ask_ms_ ? next_ask_ms_ - now_ms : 0;
    }

    // The panel's restart button: starts the program again as administrator.
    // On success quit_requested() turns true and stays so; on refusal or
    // failure nothing changes. Returns whether it started.
    bool restart_as_administrator();

    // True once an elevated instance was started: the shell closes the
    // window and shuts down the normal way (keys released).
    bool quit_requested() const { return quit_requested_; }

private:
    bool asked_ = false;
    std::int64_t next_ask_ms_ = 0;
    // The last window in front the system could tell us about.
    platform::ForegroundLevel level_ = platform::ForegroundLevel::not_higher;
    std::string program_;
    Warning warning_ = Warning::none;
    bool quit_requested_ = false;
};
