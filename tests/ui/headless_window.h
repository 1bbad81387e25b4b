// A RenderWindow variant for tests: no OS window, a headless GUI context, and
// a script the test sets to play the window's side (messages, close,
// minimise, cover, expose, each reported through the shell's WindowInbox as
// a real variant reports them) and to act as the user between frames. The
// shell makes the frames; the headless window logs each one, and its
// presents stand in for the renderer, answering the library's texture
// requests.
#pragma once

#include "app/render_window.h"
#include "headless_gui.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace headless {

// What the window system can say, as a message at a chosen virtual time.
enum class WindowEvent {
    input,     // the user's key or mouse: WindowInbox::input
    expose,    // the picture is asked for (also how uncovering shows): redraw
    minimise,  // WindowInbox::minimised(true)
    restore,   // WindowInbox::minimised(false)
    cover,     // another window over the whole of it: covered
    close,     // the close box: the quit (or, while it hides, hidden)
    hide,      // hidden by the window system: WindowInbox::hidden(true)
    show,      // shown again by the window system (another copy's hand-over)
    tray,      // the notification-area icon's menu or click: its command
    tray_lost, // the icon went away (the tray host ended): tray_shown(false)
    // The window can be seen again but the window system says nothing (a
    // lock screen gone, a monitor woken): no message, only a later present
    // or check_covered finds out.
    uncover_silently,
};

struct ScheduledEvent {
    std::int64_t at;  // virtual time
    WindowEvent event;
    TrayCommand command = TrayCommand::show_panel;  // of a tray event
};

struct WindowScript {
    bool create_result = true;
    bool backends_result = true;   // init_gui_backends
    int queued_messages = 0;       // each one is handled by one process_one_message
    bool close_requested = false;  // the next process_one_message retrieves the quit
    // Window events, each arriving as one message at its time (in the order
    // given): a wait under way ends then, and the next process_one_message
    // handles it. Events at or before the loop's start are waiting at once.
    std::vector<ScheduledEvent> events;
    // The window system asks for the picture again (an expose) before the
    // frame being made: set from before_frame, it reaches the inbox then.
    bool redraw_requested = false;
    // Nobody can see the window (from a cover event to an expose or a
    // silent uncovering): a present then reports covered, as the occluded
    // answer does, and so does check_covered.
    bool covered = false;
    // What gui_settings_file answers (empty: no file).
    std::string gui_settings_file;
    // Called before each frame's NewFrame (feed input, press keys, close),
    // and after each frame with what it rendered.
    std::function<void(int frame)> before_frame;
    std::function<void(const Frame&)> after_frame;
    std::function<void()> on_shutdown_gui;
    // What restore_renderer answers, one per call (true once they run out).
    std::vector<bool> restore_results;

    // What happened: "create", "message", "quit", "frame", "wait <ms>" (a
    // wait for input that ran its full time), "woken after <ms>" (one that
    // a scripted event ended), "requested after <ms>" (one that wake()
    // ended: another thread's PanelRefresh request), "stuck" (a wait without
    // timeout that nothing could end: the test fails and the window
    // closes), "check covered" (the shell asked whether the window can be
    // seen again), "shutdown_gui", "release_device".
    std::vector<std::string> calls;
    int frames = 0;
    Frame last_frame;
    std::vector<std::int64_t> frame_times;  // virtual time of each frame
    // Virtual time of each frame that was presented, and of each frame that
    // had texture requests for the renderer.
    std::vector<std::int64_t> present_times;
    std::vector<std::int64_t> texture_work_times;
    std::vector<std::int64_t> check_times;  // virtual time of each check_covered
    // "release <t>" / "restore <t>" / "restore failed <t>" (t: virtual time),
    // each call that had something to do.
    std::vector<std::string> renderer_calls;
    WindowPlacement placement;              // as create was given it
    std::string startup_failure;            // as show_startup_failure was given it

    // The notification area: whether it shows an added icon; what the icon
    // was given (add, then each update) and when; whether it was taken away.
    bool tray_result = false;
    std::vector<std::pair<std::int64_t, TrayView>> tray_views;
    bool tray_removed = false;
    // The window: what set_close_hides said last; hidden now; the times of
    // hide_window and show_window calls.
    bool close_hides = false;
    bool hidden = false;
    std::vector<std::int64_t> hide_calls, show_calls;
};

// The script of the (one) headless window; reset by the tests.
WindowScript& window_script();

}  // namespace headless
