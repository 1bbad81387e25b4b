// SIGINT, SIGTERM and SIGHUP on Linux (a terminal's Ctrl-C, a kill, a closed
// terminal): each asks the window to close like its close box does, so the
// normal shutdown runs and lets go of the keys the tool holds (XTest keys
// stay down on the server when a process just dies). However many arrive,
// none ends the process before its keys are let go: should the shutdown not
// be over a second after the second signal, the keys in the injector's
// ledger are let go and the process ends at once, skipping what is left.
#pragma once

namespace close_signals {

// From now on the three signals are caught (once is enough; again is a no-op).
void catch_all();

// True once any of them has arrived.
bool requested();

// The shutdown has let go of the keys: from now on a signal ends the process
// at once, as by default.
void keys_let_go();

}  // namespace close_signals
