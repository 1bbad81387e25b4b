// The posterizing dunk's key pattern: tap one special-direction key for
// 50 ms, wait 50 ms, then hold the down key until the shortcut is let go.
#pragma once

#include <cstdint>
#include <mutex>

// Guards dunk_in_progress and nothing else; never held with another lock.
extern std::mutex dunk_mutex;
// True from the start of a dunk until its held key has been released.
extern bool dunk_in_progress;

namespace DunkSequencer {

// Plays one dunk on the caller's (the monitor's) thread: returns after the
// ~100 ms tap, or at once while an earlier dunk is still in progress.
void perform_dunk();

// Body of the release watcher: waits until the shortcut is let go, polling
// every 10 ms, then releases `held_key` and ends the dunk.
void release_watcher(std::int32_t held_key);

// For shutdown only, when no watcher has ended the dunk in time: releases the
// held key itself and ends the dunk. Does nothing when no dunk is in progress.
void release_held_key();

}  // namespace DunkSequencer
