// x11_backend_check: the X11 backend against the X server itself. Each key
// event sent through the seam must put down exactly the key of the expected
// keysym (read back with XQueryKeymap on a connection of our own), read as
// down through the seam (with the generic modifier code where one applies),
// and come up again. A key held before the backend opens reads as down, and
// a key sent down and up back to back stays up. Key changes made by another
// client are signalled (a waiter wakes and the count moves); the backend's own
// sends are not. Prints one line per case; exit 0 when all pass.
#include "platform/platform.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Case {
    int vk;
    bool extended;
    const char* keysym;        // the key that must go down
    std::vector<int> also_down;  // other codes that must read as down with it
};

const Case cases[] = {
    {'A', false, "a", {}},
    {'Z', false, "z", {}},
    {'0', false, "0", {}},
    {0x0D, false, "Return", {}},
    {0x0D, true, "KP_Enter", {}},  // Enter sent as extended is the keypad Enter
    {0x10, false, "Shift_L", {0xA0}},
    {0xA1, false, "Shift_R", {0x10}},
    {0xA3, false, "Control_R", {0x11}},
    {0xA4, false, "Alt_L", {0x12}},
    {0x1B, false, "Escape", {}},
    {0x20, false, "space", {}},
    {0x25, false, "Left", {}},
    {0x68, false, "KP_8", {}},
    {0x70, false, "F1", {}},
    {0x71, false, "F2", {}},
    {0xBA, false, "semicolon", {}},
};

std::set<int> keys_down(Display* display) {
    char keys[32];
    XQueryKeymap(display, keys);
    std::set<int> down;
    for (int code = 8; code < 256; ++code)
        if ((keys[code / 8] >> (code % 8)) & 1) down.insert(code);
    return down;
}

// The backend flushes each event without waiting for the server, which
// handles it a moment later: ask again for up to a second.
std::set<int> keys_down_settled(Display* display, const std::set<int>& want) {
    std::set<int> down = keys_down(display);
    for (int tries = 0; down != want && tries < 1000; ++tries) {
        usleep(1000);
        down = keys_down(display);
    }
    return down;
}

std::atomic<bool> hold_listener{false};
std::atomic<bool> listener_held{false};

// Signal handler: keeps the thread it interrupts here while hold_listener is set.
void park(int) {
    listener_held = true;
    while (hold_listener) {
        timespec pause{0, 100'000};
        nanosleep(&pause, nullptr);
    }
    listener_held = false;
}

// The backend's raw-event listener: the one thread of this process besides
// ours (0 without one, when the server lacks XInput2).
pid_t listener_thread() {
    const auto self = static_cast<pid_t>(syscall(SYS_gettid));
    pid_t found = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir)) {
            const auto tid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (tid > 0 && tid != self) found = tid;
        }
        closedir(dir);
    }
    return found;
}

}  // namespace

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "x11_backend_check: cannot open display\n");
        return 2;
    }
    int failures = 0;

    // A time-critical thread runs at the lowest real-time priority where the
    // system allows one (root with the right to, or a real-time limit);
    // refused, it keeps its normal scheduling. The answer says which.
    {
        bool granted = false;
        int policy = -1;
        sched_param param{};
        std::thread([&] {
            granted = platform::make_current_thread_time_critical();
            pthread_getschedparam(pthread_self(), &policy, &param);
        }).join();
        const bool ok = granted ? policy == SCHED_FIFO && param.sched_priority == sched_get_priority_min(SCHED_FIFO)
                                : policy == SCHED_OTHER && param.sched_priority == 0;
        std::printf("%s: a time-critical thread %s (policy %d, priority %d)\n", ok ? "PASS" : "FAIL",
                    granted ? "runs at real-time priority" : "was refused and keeps normal priority", policy,
                    param.sched_priority);
        failures += !ok;
    }

    // A key already held when the tool starts reads as down at the backend's
    // first use (pressed on our own connection, before anything opened it).
    {
        const KeyCode f3 = XKeysymToKeycode(display, XK_F3);
        XTestFakeKeyEvent(display, f3, True, CurrentTime);
        XSync(display, False);
        std::string problems;
        if (!platform::is_key_down(0x72)) problems += " held key reads up;";
        XTestFakeKeyEvent(display, f3, False, CurrentTime);
        XSync(display, False);
        bool up = false;
        for (int tries = 0; tries < 1000 && !up; ++tries) {  // the release reaches the backend asynchronously
            up = !platform::is_key_down(0x72);
            if (!up) usleep(1000);
        }
        if (!up) problems += " still down after its release;";
        std::printf("%s: key held before the first use reads down%s\n", problems.empty() ? "PASS" : "FAIL",
                    problems.c_str());
        failures += !problems.empty();
    }

    for (const Case& c : cases) {
        const int expected = XKeysymToKeycode(display, XStringToKeysym(c.keysym));
        const std::uint32_t ext = c.extended ? platform::key_event_extended : 0;
        const auto scan = static_cast<std::uint8_t>(platform::scan_code_of(c.vk));
        std::string problems;

        platform::send_key_event(static_cast<std::uint8_t>(c.vk), scan, ext);
        if (keys_down_settled(display, {expected}) != std::set<int>{expected}) problems += " server-side key wrong;";
        if (!platform::is_key_down(c.vk)) problems += " code not down;";
        for (int other : c.also_down)
            if (!platform::is_key_down(other)) problems += " code " + std::to_string(other) + " not down;";

        platform::send_key_event(static_cast<std::uint8_t>(c.vk), scan, ext | platform::key_event_up);
        if (!keys_down_settled(display, {}).empty()) problems += " key still down after release;";
        if (platform::is_key_down(c.vk)) problems += " code still down after release;";
        for (int other : c.also_down)
            if (platform::is_key_down(other)) problems += " code " + std::to_string(other) + " still down;";

        std::printf("%s: vk %d%s -> %s%s\n", problems.empty() ? "PASS" : "FAIL", c.vk, c.extended ? " (extended)" : "",
                    c.keysym, problems.c_str());
        failures += !problems.empty();
    }

    // Down and up back to back: the listener takes the raw events of both
    // sends after the up went out, and must not put the key down again. Left
    // alone, both arrive together and a wrong table would last microseconds;
    // so the listener is held until the server has the press, and the server
    // (grabbed) keeps the release: the listener then sees the press alone.
    {
        const auto scan = static_cast<std::uint8_t>(platform::scan_code_of('Q'));
        const int q = XKeysymToKeycode(display, XK_q);
        std::string problems;
        struct sigaction action {};
        action.sa_handler = park;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, nullptr);
        const pid_t listener = listener_thread();
        if (listener != 0) {
            hold_listener = true;
            syscall(SYS_tgkill, getpid(), listener, SIGUSR1);
            for (int tries = 0; tries < 1000 && !listener_held; ++tries) usleep(1000);
            if (!listener_held) problems += " listener not held;";
        }
        platform::send_key_event('Q', scan, 0);
        keys_down_settled(display, {q});
        XGrabServer(display);
        XSync(display, False);
        platform::send_key_event('Q', scan, platform::key_event_up);
        hold_listener = false;
        bool read_down = false;
        for (int ms = 0; ms < 20; ++ms) {
            read_down |= platform::is_key_down('Q');
            usleep(1000);
        }
        XUngrabServer(display);
        XSync(display, False);
        if (read_down) problems += " read down after its release;";
        if (!keys_down_settled(display, {}).empty()) problems += " key still down on the server;";
        std::printf("%s: key sent down and up back to back stays up%s\n", problems.empty() ? "PASS" : "FAIL",
                    problems.c_str());
        failures += !problems.empty();
    }

    // The active layout is followed: with the Y and Z keys swapped, the Y key
    // is the one that types z now. A Z held across the change is released on
    // the key it went down on.
    {
        const KeyCode z_key = XKeysymToKeycode(display, XK_z), y_key = XKeysymToKeycode(display, XK_y);
        KeySym z_syms[2] = {XK_z, XK_Z}, y_syms[2] = {XK_y, XK_Y};
        platform::send_key_event('Z', 0, 0);
        XChangeKeyboardMapping(display, y_key, 2, z_syms, 1);
        XChangeKeyboardMapping(display, z_key, 2, y_syms, 1);
        XSync(display, False);
        usleep(300'000);
        platform::send_key_event('Z', 0, platform::key_event_up);
        std::string problems;
        if (!keys_down_settled(display, {}).empty()) problems += " key held across the change left down;";
        bool moved = false;
        for (int tries = 0; tries < 100 && !moved; ++tries) {  // the backend hears of it asynchronously
            platform::send_key_event('Z', 0, 0);
            moved = keys_down_settled(display, {y_key}) == std::set<int>{y_key};
            platform::send_key_event('Z', 0, platform::key_event_up);
            if (!moved) usleep(10'000);
        }
        if (!moved) problems += " still sends the old key;";
        XChangeKeyboardMapping(display, y_key, 2, y_syms, 1);
        XChangeKeyboardMapping(display, z_key, 2, z_syms, 1);
        XSync(display, False);
        std::printf("%s: layout change followed (z moved to keycode %d)%s\n", problems.empty() ? "PASS" : "FAIL",
                    y_key, problems.c_str());
        failures += !problems.empty();
    }

    // Changes by another client (XTest on this check's own connection) wake a
    // waiter and move the count; the backend's own sends do neither.
    {
        std::string problems;
        if (!platform::key_changes_signalled()) problems += " changes not signalled;";
        const KeyCode a_key = XKeysymToKeycode(display, XK_a);
        const std::atomic<bool> keep_waiting{true};
        const std::uint64_t before = platform::key_change_count();
        XTestFakeKeyEvent(display, a_key, True, CurrentTime);
        XSync(display, False);
        platform::wait_for_key_change(before, 5000, keep_waiting);  // ends at the change
        const std::uint64_t after_press = platform::key_change_count();
        if (after_press == before) problems += " no change counted for another client's press;";
        if (!platform::is_key_down('A')) problems += " another client's press not read as down;";
        XTestFakeKeyEvent(display, a_key, False, CurrentTime);
        XSync(display, False);
        platform::wait_for_key_change(after_press, 5000, keep_waiting);
        if (platform::is_key_down('A')) problems += " another client's release not read;";

        const std::uint64_t before_own = platform::key_change_count();
        platform::send_key_event('B', 0, 0);
        platform::send_key_event('B', 0, platform::key_event_up);
        keys_down_settled(display, {});
        XSync(display, False);
        usleep(100'000);  // time for the listener to have heard the raw events
        if (platform::key_change_count() != before_own) problems += " own sends counted as changes;";
        std::printf("%s: key changes signalled%s\n", problems.empty() ? "PASS" : "FAIL", problems.c_str());
        failures += !problems.empty();
    }

    XCloseDisplay(display);
    return failures == 0 ? 0 : 1;
}
