// A RenderWindow variant for tests: no OS window, a headless GUI context, and
// a script the test sets to play the window's side (messages, close,
// minimise) and to act as the user between frames.
#pragma once

#include "headless_gui.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace headless {

struct WindowScript {
    bool create_result = true;
    int queued_messages = 0;       // each one is handled by one process_one_message
    bool close_requested = false;  // the next process_one_message retrieves the quit
    int minimised_waits = 0;       // the window is minimised for this many idle checks
    // Called before each frame's NewFrame (feed input, press keys, close),
    // and after each frame with what it rendered.
    std::function<void(int frame)> before_frame;
    std::function<void(const Frame&)> after_frame;
    std::function<void()> on_shutdown_gui;

    // What happened: "create", "message", "quit", "frame", "wait <ms>",
    // "shutdown_gui", "release_device".
    std::vector<std::string> calls;
    int frames = 0;
    Frame last_frame;
};

// The script of the (one) headless window; reset by the tests.
WindowScript& window_script();

}  // namespace headless
