// stuck_shutdown: a program whose shutdown never ends, with the tool's own
// close-signal handling and injector. It presses X, then takes two SIGTERMs
// and waits for ever: the second signal must let go of X and end the
// process (exit code 143) about a second later. Run by key_safety.sh.
#include "app/close_signals.h"
#include "macro/key_injector.h"

#include <unistd.h>

#include <csignal>

int main() {
    KeyInjector::press_key('X');
    close_signals::catch_all();
    std::raise(SIGTERM);  // the first: the window would close now
    std::raise(SIGTERM);
    for (;;) pause();  // a shutdown stuck before its release
}
