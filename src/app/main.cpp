// Process entry. The program reads no arguments; only the window variant's
// own drawing process is started with some (render_window_process_main).
#include "app/app_shell.h"
#include "app/close_signals.h"
#include "app/render_window.h"

int main(int argc, char** argv) {
    if (const int renderer_exit = render_window_process_main(argc, argv); renderer_exit >= 0) return renderer_exit;
    // First of all, so a close signal in any part of start-up is the shell's
    // close request and never the default end.
    close_signals::catch_all();
    return program_main();
}
