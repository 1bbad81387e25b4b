// The application object and the process skeleton: start-up order, the
// panel's window and GUI set-up, the hotkey monitor's thread, the frame loop
// with its pacing, and the shutdown order.
#pragma once

#include "app/frame_signature.h"
#include "app/render_window.h"
#include "app/tray_icon.h"
#include "macro/monitor_thread.h"
#include "platform/assert.h"
#include "platform/platform.h"
#include "ui/elevation_watch.h"
#include "ui/key_capture.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class AppShell {
public:
    AppShell() = default;
    // Runs whatever part of the shutdown has not run yet.
    ~AppShell();
    AppShell(const AppShell&) = delete;
    AppShell& operator=(const AppShell&) = delete;

    // Fetches the software information, creates the window titled with its
    // version, sets up the GUI, starts the hotkey monitor, runs the frame
    // loop until the window is gone and shuts down. A close signal
    // (close_signals::requested) closes the window like its close box; one
    // that came by the end of the fetch (which it cuts short) ends the run
    // before any window. Returns the exit code: 0 after the window was
    // closed or a close request ended the start, 1 when the window, the device, the GUI or
    // the monitor thread could not be set up (after one diagnostic line, and
    // a message box where the program has no console, naming what failed).
    int run(void* module_handle);

    // Each step only if still needed: ends the key capture and waits for its
    // thread; stops and joins the monitor and lets go of every key the tool
    // holds, then tells close_signals so (a further signal may end the
    // process from then on, window or not); shuts the GUI down; releases the
    // device.
    void shutdown();

    // Frame pacing, asked whenever no message waits: milliseconds to wait
    // (waking early on input, a window event or a PanelRefresh request)
    // instead of drawing, 0 when a frame is due now. A frame is due at most
    // once per 16 ms slot: every slot for a second after input; after that
    // only when other threads asked (PanelRefresh), the window system asked
    // for the picture, or the last frame changed; never while the window is
    // minimised or covered. Otherwise wait_without_timeout, or the time
    // until the elevation watch may ask again when a request came sooner;
    // while covered (not minimised), at most covered_check_ms, after which
    // the window is asked whether it can be seen again (input or the window
    // system's own word end the covered state sooner).
    // Reads the clock through the seam, so tests run it in virtual time.
    std::uint32_t idle_wait_ms();

    // How often a covered window is checked: after a lock screen or a
    // monitor waking up the window system may never ask for the picture
    // again. Two wake-ups a second while covered, each a test present.
    static constexpr std::int64_t covered_check_ms = 500;

    // One line per restore of the window (the last kept_restores): the time from the
    // GUI thread's learning of it to the first frame presented after it,
    // the renderer made again in between ("restore_to_frame_us N").
    std::string restore_report() const;
    static constexpr std::size_t kept_restores = 100;

    RenderWindow render_window;
    // The hotkey monitor's thread: started last in start-up, stopped (keys
    // let go) in shutdown.
    MonitorThread monitor;
    KeyCapture key_capture;
    // Whether the window in front (the game, when one is chosen) runs as
    // administrator; asked by the loop at its start and after each
    // PanelRefresh request (a new program in front or a new game choice
    // requests one), at most once per ElevationWatch::poll_interval_ms.
    ElevationWatch elevation;
    // The notification-area icon: added once the monitor runs, followed
    // by the loop, taken away in shutdown.
    TrayIcon tray;

private:
    bool set_up_gui(std::string& failure);
    void frame_loop();
    // A pending resize, the GUI frame with the panel, and its present when
    // it can look different from the last one.
    void make_frame();
    // Whether anyone can see the window: not while it is minimised.
    bool window_visible() const;
    // Makes the renderer again where it was let go of; false when it could
    // not (said once), which leaves the frame undrawn.
    bool restore_renderer();
    bool frame_must_be_presented();
    // While covered: asks the window whether it can be seen again once
    // covered_check_ms have passed since the covering (or the last check);
    // returns how long the loop may rest before the next check.
    std::uint32_t check_covered(std::int64_t now);
    // Asks the elevation watch when a request is owed and it may; returns
    // how long the loop may rest before it may ask (without timeout when
    // nothing is owed).
    std::uint32_t follow_elevation(std::int64_t now);
    int fail_start(const std::string& what);

    // The thread in run(): the window, the GUI and the loop are its alone.
    platform::OwningThread gui_thread_;
    bool gui_context_ = false;
    // Where the GUI library keeps its state (RenderWindow::gui_settings_file).
    std::string gui_settings_file_;
    bool shut_down_ = false;
    std::int64_t last_frame_ms_ = 0;
    std::int64_t last_input_ms_ = 0;
    bool drew_a_frame_ = false;
    // Input came since the last frame was made: that frame is presented.
    bool input_since_frame_ = true;
    // Another thread changed what the panel shows: a frame is made.
    bool frame_owed_ = false;
    // The last frame looked different from the one before: one more follows.
    bool frame_changed_ = false;
    // When a covered window is next checked; -1 while it is not covered.
    std::int64_t covered_check_at_ms_ = -1;
    // The foreground may have changed since the elevation watch last asked.
    bool elevation_owed_ = true;
    // The icon's menu chose 退出: the window closes as by its close box.
    bool quit_chosen_ = false;
    FrameSignature presented_;
    // When the window was seen again with the renderer let go of, until the
    // first frame after it is presented; -1 otherwise.
    std::int64_t restore_began_ns_ = -1;
    std::vector<std::int64_t> restore_to_frame_ns_;
    bool restore_failed_ = false;
};

// The program after the process entry: curl's global set-up, the
// configuration load, then AppShell::run (the player's options are loaded
// by program_main, before the keyboard is first used). The arguments are those of a
// Windows GUI entry point; only the module handle is used.
int app_main(void* module_handle, void* previous_instance, const wchar_t* command_line, int show_command);

// The whole program behind main() (which catches the close signals first):
// the single-instance check (a second instance ends here with 0, see
// SingleInstance), the player's options and with them the keyboard backend,
// a 2000 ms pause, an Enter tap to whatever has the keyboard focus, then
// app_main. A close request during the pause ends it at once with 0, nothing
// pressed. Returns the exit code.
int program_main();
