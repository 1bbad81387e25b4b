// Watches for a game run as administrator: the system then drops the keys
// the tool sends and hides the keyboard from it, so the tool would say "on"
// and do nothing. The GUI loop asks it when the window in front may have
// changed; the panel shows a warning while it lasts and offers a restart as
// administrator.
#pragma once

#include <cstdint>

class ElevationWatch {
public:
    // How often the system is asked, in the clock of poll().
    static constexpr std::int64_t poll_interval_ms = 500;

    // GUI thread, with a monotonic time in ms, whenever the window in front
    // may have changed (the shell: at its start and after each change made
    // elsewhere, the foreground program's among them). Asks the system at
    // the first call and then at most once per poll_interval_ms. An answer
    // of "unknown" (no foreground window, or it is ours, as when the user
    // looks at the panel) keeps the last state.
    // Writes one diagnostic line when an episode starts.
    void poll(std::int64_t now_ms);

    // True while the last known foreground window belongs to a process
    // above ours.
    bool foreground_elevated() const { return elevated_; }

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
    bool elevated_ = false;
    bool quit_requested_ = false;
};
