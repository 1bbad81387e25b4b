// The background loop that polls the three hotkeys about once a millisecond;
// where the platform signals key changes it rests between them while nothing
// is held, and a change ends any of its pauses between passes at once.
#pragma once

#include <atomic>

// True while the monitor has seen the shortcut key down with the tool on.
// Written only by the monitor thread (and by the shutdown after it has been
// joined); read by the release watcher.
extern std::atomic<bool> shortcut_held;

namespace HotkeyMonitor {

// The monitor thread's body: passes while `running` is true, ending within
// one pass after it finds it false. Leaves held keys held. When the tool is
// switched off (by its key or elsewhere) while the shortcut is held, it lets
// go of the boost key at once and the dunk's held key follows within a
// watcher poll; the shortcut then counts again only once it has been up.
void run(const std::atomic<bool>& running);

// For shutdown, after the monitor thread has been joined: lets go of the
// shortcut on the user's behalf, so the boost key and the held dunk key get
// their key-up before the process exits. Waits for the release watcher (at
// most two of its polls) and releases the held key itself if none does;
// last, any other key the tool still holds (the injector's ledger).
void release_held_keys();

}  // namespace HotkeyMonitor
