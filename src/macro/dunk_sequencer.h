// The posterizing dunk's key pattern: tap one special-direction key for
// the player's tap length (50 ms unless set), wait the gap (50 ms unless
// set), then hold the down key until the shortcut is let go. Fixed lengths,
// never randomised: some games treat varied timing as evasion.
// Owns the dunk's state; the monitor asks it, never locks it.
#pragma once

#include "platform/key_codes.h"

#include <atomic>

namespace DunkSequencer {

// Plays one dunk on the caller's (the monitor's) thread: returns after the
// tap and gap (~100 ms by default), or at once while an earlier dunk is
// still in progress. The release watcher it starts waits for `shortcut_held`
// to turn false; the flag must outlive every watcher.
void perform_dunk(const std::atomic<bool>& shortcut_held);

// Body of the release watcher: waits until `shortcut_held` is false, polling
// every 10 ms, then releases `held_key` and ends the dunk.
void release_watcher(KeyCode held_key, const std::atomic<bool>& shortcut_held);

// True from the start of a dunk until its held key has been released (or the
// dunk was given up because no watcher could start).
bool in_progress();

// For shutdown only, when no watcher has ended the dunk in time: releases the
// held key itself and ends the dunk. Does nothing when no dunk is in progress.
void release_held_key();

}  // namespace DunkSequencer
