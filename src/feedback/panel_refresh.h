// Tells the panel that something it shows was changed elsewhere — a hotkey
// switch, a captured key, the program in front, the timing record — so it
// draws again. At rest the panel draws nothing and its thread sleeps until
// input or this word: a change that does not ask stays unseen until the
// next input. OS-free: the shell registers how its GUI thread is woken.
#pragma once

#include <functional>

namespace PanelRefresh {

// Any thread, after the change is made (the frame it causes then shows it).
// Returns at once: sets a flag and, unless a request is already waiting for
// the panel, calls the shell's waker. Allocates nothing.
void request();

// The shell, on the GUI thread: whether a request came since the last call.
bool take();

// The shell: how to wake its GUI thread from any thread (the window's
// "wake" call), or empty to stop. Once it returns, the old waker is not
// running and is never called again.
void set_waker(std::function<void()> waker);

}  // namespace PanelRefresh
