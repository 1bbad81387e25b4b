// Process entry. No arguments are read.
#include "app/app_shell.h"
#include "app/close_signals.h"

int main(int /*argc*/, char** /*argv*/) {
    // First of all, so a close signal in any part of start-up is the shell's
    // close request and never the default end.
    close_signals::catch_all();
    return program_main();
}
