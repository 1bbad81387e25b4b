// A RenderWindow variant for tests: no OS window, a headless GUI context, and
// a script the test sets to play the window's side (messages, close,
// minimise, expose) and to act as the user between frames. Frames are made
// (begin_frame .. end_frame) and, when AppShell says so, presented; the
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

struct WindowScript {
    bool create_result = true;
    bool backends_result = true;   // init_gui_backends
    int queued_messages = 0;       // each one is handled by one process_one_message
    bool close_requested = false;  // the next process_one_message retrieves the quit
    int minimised_checks = 0;      // the window is minimised for this many checks
    // The user's next input to the window arrives at this virtual time (-1:
    // none): a message is queued then, waking a wait that is under way.
    std::int64_t input_at = -1;
    // The window system asks for the picture again (an expose): the next
    // take_redraw answers true. Starts true, as a new window's first frame.
    bool redraw_requested = true;
    // Called before each frame's NewFrame (feed input, press keys, close),
    // and after each frame with what it rendered.
    std::function<void(int frame)> before_frame;
    std::function<void(const Frame&)> after_frame;
    std::function<void()> on_shutdown_gui;

    // What happened: "create", "message", "quit", "frame", "wait <ms>" (a
    // wait for input that ran its full time), "woken after <ms>" (one that
    // input ended early), "shutdown_gui", "release_device".
    std::vector<std::string> calls;
    int frames = 0;
    Frame last_frame;
    std::vector<std::int64_t> frame_times;  // virtual time of each frame
    // Virtual time of each frame that was presented, and of each frame that
    // had texture requests for the renderer.
    std::vector<std::int64_t> present_times;
    std::vector<std::int64_t> texture_work_times;
    WindowPlacement placement;              // as create was given it
    std::string startup_failure;            // as show_startup_failure was given it
};

// The script of the (one) headless window; reset by the tests.
WindowScript& window_script();

}  // namespace headless
