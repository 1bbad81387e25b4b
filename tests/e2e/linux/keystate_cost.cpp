// keystate_cost: what "is this key down" costs on X, for the two ways the
// backend could answer it, at the rates the program asks:
//   monitor: 3 queries every millisecond (one pass of the hotkey monitor)
//   capture: 247 queries every 10 ms (one pass of the key capture)
// Way 1 asks the server each time (XQueryKeymap, one round trip per query).
// Way 2 is the backend as built: a table kept from XInput2 raw events.
// Prints, per way and load: wall time per query, this process's CPU time and
// the X server's CPU time per second of running.
//
// usage: keystate_cost SECONDS XSERVER_PID
#include "platform/platform.h"

#include <X11/Xlib.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

namespace {

double process_cpu_s() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double other_cpu_s(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string field;
    double ticks = 0;
    for (int i = 1; i <= 15 && stat >> field; ++i) {
        if (i == 14 || i == 15) ticks += std::stod(field);
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void run(const char* name, double seconds, long server_pid, int queries_per_pass, int pass_ms,
         const std::function<bool(int)>& query) {
    using clock = std::chrono::steady_clock;
    const double cpu0 = process_cpu_s();
    const double server0 = other_cpu_s(server_pid);
    const auto start = clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    double query_time = 0;
    long queries = 0;
    int sink = 0;
    while (clock::now() < end) {
        const auto pass_start = clock::now();
        for (int i = 0; i < queries_per_pass; ++i) sink += query(8 + (i % 247));
        query_time += std::chrono::duration<double>(clock::now() - pass_start).count();
        queries += queries_per_pass;
        platform::sleep_ms(pass_ms);
    }
    const double wall = std::chrono::duration<double>(clock::now() - start).count();
    std::printf("%-28s %8.2f us/query  process %5.1f%% CPU  X server %5.1f%% CPU  (%ld queries, %d down)\n", name,
                queries ? query_time / queries * 1e6 : 0.0, (process_cpu_s() - cpu0) / wall * 100,
                (other_cpu_s(server_pid) - server0) / wall * 100, queries, sink);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: keystate_cost SECONDS XSERVER_PID\n");
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    const long server = std::atol(argv[2]);
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 2;
    platform::is_key_down(16);  // opens the backend and its raw-event table

    auto keymap = [display](int code) {
        char keys[32];
        XQueryKeymap(display, keys);
        return ((keys[code / 8] >> (code % 8)) & 1) != 0;
    };
    auto table = [](int code) { return platform::is_key_down(code); };

    run("idle (sleep only), monitor", seconds, server, 0, 1, table);
    run("XQueryKeymap, monitor", seconds, server, 3, 1, keymap);
    run("raw-event table, monitor", seconds, server, 3, 1, table);
    run("XQueryKeymap, capture", seconds, server, 247, 10, keymap);
    run("raw-event table, capture", seconds, server, 247, 10, table);
    XCloseDisplay(display);
    return 0;
}
