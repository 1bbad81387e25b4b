// The program's keyboard part, run inside the test VM by kernel_backend_check:
// the Linux platform with the kernel backend asked for, and the real hotkey
// monitor and dunk sequencer over it. The window is left out (the VM has no
// display). Talks on stdin/stdout, one line each:
//   "ready <keyboards>" once the monitor runs; "count" → "keyboards <n>";
//   "tool" → "tool on" or "tool off" (the switch the monitor flips);
//   end of stdin, or SIGTERM: the shutdown the program makes (the monitor
//   stopped, held keys let go), then "stopped".
#include "config/key_config.h"
#include "macro/monitor_thread.h"
#include "platform/platform.h"
#include "config/options_store.h"
#include "config/player_options.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main() {
    // Blocked before any thread starts, so only the signalfd takes them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigprocmask(SIG_BLOCK, &stop_signals, nullptr);
    const int signal_fd = signalfd(-1, &stop_signals, SFD_CLOEXEC);

    player_options.sound_cues = false;
    platform::choose_input(input_choice::Request::kernel);
    const platform::InputStatus status = platform::input_status();
    if (status.keyboards < 0) {
        std::printf("not-kernel %s %s\n", status.backend.c_str(), status.warning.c_str());
        return 3;
    }
    MonitorThread monitor;
    if (!monitor.start()) return 1;
    std::printf("ready %d\n", platform::input_status().keyboards);
    std::fflush(stdout);

    std::string line;
    for (bool running = true; running;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signal_fd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) break;  // SIGTERM or SIGINT
        char buffer[256];
        const ssize_t length = read(STDIN_FILENO, buffer, sizeof buffer);
        if (length <= 0) break;  // closed
        for (ssize_t i = 0; i < length; ++i) {
            if (buffer[i] != '\n') {
                line += buffer[i];
                continue;
            }
            if (line == "count") std::printf("keyboards %d\n", platform::input_status().keyboards);
            if (line == "tool") std::printf("tool %s\n", key_config.tool_enabled.load() ? "on" : "off");
            std::fflush(stdout);
            line.clear();
        }
    }
    monitor.stop();
    std::printf("stopped\n");
    std::fflush(stdout);
    return 0;
}
