// The parts of the seam that real Linux backends share: where the
// configuration lives, sleeping, the diagnostic stream and integrity levels.
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace platform {

void sleep_ms(std::uint32_t ms) {
#ifdef __linux__
    // A thread's default timer slack lets the kernel wake it up to 50 us
    // late to batch timers; the pauses here are the product's timing.
    thread_local const bool precise = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
    (void)precise;
#endif
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
    }
}

std::int64_t now_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::string config_directory() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (xdg && *xdg) {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home && *home ? home : ".") + "/.config";
    }
    make_directory(base);  // the folder above ours may not exist on a fresh account
    return base + "/TALMERIX";
}

std::string config_file_path() { return config_directory() + "/dunk_config.json"; }

void diagnostic_line(std::string_view utf8_text) {
    std::fwrite(utf8_text.data(), 1, utf8_text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// An X client may send keys to any window of the same display: there is no
// level a game could run above us, and so no restart to offer.
ForegroundLevel foreground_level() { return ForegroundLevel::not_higher; }

bool restart_elevated() { return false; }

}  // namespace platform
