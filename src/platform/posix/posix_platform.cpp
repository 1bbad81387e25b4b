// The parts of the seam that real Linux backends share: where the
// configuration lives, sleeping, the diagnostic stream, integrity levels
// and notices.
#include "platform/platform.h"
#include "platform/precise_pause.h"
#include "platform/thread_name.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#ifdef __linux__
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace platform {
namespace {

// One turn of the precise pause's spin: keeps the CPU (sched_yield would hand
// it to a busy thread of equal priority for a whole scheduler slice; see
// bench/studies/pause/pause.md, "What the program takes from these runs"), easing the core for its sibling
// thread.
inline void spin_turn() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

void tighten_timer_slack() {
#ifdef __linux__
    // A thread's default timer slack lets the kernel wake it up to 50 us
    // late to batch timers; the pauses here are the product's timing.
    thread_local const bool precise = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
    (void)precise;
#endif
}

std::int64_t monotonic_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

void sleep_ms(std::uint32_t ms) {
    tighten_timer_slack();
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
    }
}

std::int64_t now_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::int64_t precise_now_ns() { return monotonic_ns(); }

// The shared pause (precise_pause.h) over an absolute sleep, so that an
// interrupted sleep resumes without drifting.
void pause_precise_until(std::int64_t deadline) {
    tighten_timer_slack();
    pause_until(
        deadline, monotonic_ns,
        [](std::int64_t wake) {
            const timespec until{static_cast<time_t>(wake / 1'000'000'000), static_cast<long>(wake % 1'000'000'000)};
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
            }
        },
        spin_turn);
}

// The lowest real-time priority: ahead of every normal thread, behind any
// real-time service (sound servers, interrupt threads). Needs root or a
// real-time limit (RLIMIT_RTPRIO, e.g. the audio group's). Its longest run
// without sleeping is a 1 ms spin, so it cannot hold a core. Why this and
// not a lower nice value, a short scheduler slice or SCHED_DEADLINE (root
// only): bench/studies/pause/pause.md, "What the program takes from these runs".
// Refused, the thread keeps normal scheduling, and the player is told once.
bool make_current_thread_time_critical() {
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) return true;
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) {
        diagnostic_line("系统拒绝实时优先级：游戏占满所有 CPU 时按键时序可能晚数毫秒（需要 root 或实时优先级限额 ulimit -r ≥ 1）");
    }
    return false;
}

void name_current_thread(const std::string& name) {
#ifdef __linux__
    prctl(PR_SET_NAME, name.substr(0, 15).c_str(), 0UL, 0UL, 0UL);  // the kernel keeps 15 bytes
#else
    (void)name;
#endif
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

void diagnostic_line(std::string_view utf8_text) {
    std::fwrite(utf8_text.data(), 1, utf8_text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// An X client may send keys to any window of the same display: there is no
// level a game could run above us, and so no restart to offer.
ForegroundElevation foreground_elevation() { return {ForegroundLevel::not_higher, {}}; }

bool restart_elevated() { return false; }

// A Linux program started from a terminal or a menu: its line on stderr
// and the window it brings forward say it all.
void show_notice(const std::string& /*utf8_text*/) {}

// xdg-open may wait for the browser: it runs as a grandchild, so nobody
// has to collect it, and the child it came from is collected here at once.
bool open_in_browser(const std::string& https_url) {
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        char* const argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(https_url.c_str()), nullptr};
        pid_t opener = 0;
        _exit(posix_spawnp(&opener, "xdg-open", nullptr, nullptr, argv, environ) == 0 ? 0 : 127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace platform
