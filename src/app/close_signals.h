// SIGINT, SIGTERM and SIGHUP on Linux (a terminal's Ctrl-C, a kill, a closed
// terminal): caught from the start of main, each becomes the shell's close
// request, so the normal shutdown runs and lets go of the keys the tool holds
// (XTest keys stay down on the server when a process just dies). One that
// comes during start-up ends the tool before its window, with nothing
// pressed. However many arrive, none ends the process before its keys are
// let go: should the shutdown not be over a second after the second signal,
// the keys in the injector's ledger are let go and the process ends at once,
// skipping what is left. The shell alone says when the keys are let go; no
// window variant takes part. (Windows: a GUI program gets none of these
// signals; there nothing is caught and no request ever comes.)
#pragma once

namespace close_signals {

// From now on the three signals are caught (once is enough; again is a no-op).
// Each first signal wakes whoever waits on PanelRefresh.
void catch_all();

// True once any of them has arrived: the shell's close request.
bool requested();

// The shutdown has let go of the keys: from now on a signal ends the process
// at once, as by default.
void keys_let_go();

}  // namespace close_signals
