// Whether a window manager runs on the display: the one rule every part of
// the program that reads a window manager's root properties goes by (the
// foreground watch, the program picker, the bring-to-front, the GL window's
// start-up clean-up). A window manager that ended leaves those properties on
// the root window (_NET_ACTIVE_WINDOW, _NET_CLIENT_LIST and its own
// _NET_SUPPORTING_WM_CHECK), naming windows of its time; they count only
// while one runs.
#pragma once

#include <X11/Xlib.h>

namespace x11_window_manager {

// A window manager runs: the root's _NET_SUPPORTING_WM_CHECK names a window
// whose own _NET_SUPPORTING_WM_CHECK names itself. A claim that names a
// window no longer there, or one another client now owns under a reused id,
// is stale. Two round trips (one when there is no claim). The named window
// may be gone: call these on a connection whose protocol errors are ignored.
bool running(Display* display);

// The running window manager's check window (its end destroys it), or 0
// when none runs, by the same rule.
Window check_window(Display* display);

}  // namespace x11_window_manager
