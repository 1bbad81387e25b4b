// The X11 backend against the X server itself (run on the end-to-end Xvfb):
// each key event sent through the seam must put down exactly the key of the
// expected keysym (read back with XQueryKeymap on a connection of this
// test's own), read as down through the seam (with the generic modifier code
// where one applies), and come up again. A key held before the backend opens
// reads as down, and a key sent down and up back to back stays up. Key
// changes made by another client are signalled (a waiter wakes and the count
// moves), also while a client grabs the keyboard or the pointer; the
// backend's own sends are not. A window manager runs only while the window
// the root's claim names names itself.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/x11/x11_window_manager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// This test's own connection: "another client" to the backend.
Display* display() {
    static Display* const connection = XOpenDisplay(nullptr);
    return connection;
}

KeyCode keycode_of(KeySym sym) { return XKeysymToKeycode(display(), sym); }

std::set<int> keys_down() {
    char keys[32];
    XQueryKeymap(display(), keys);
    std::set<int> down;
    for (int code = 8; code < 256; ++code)
        if ((keys[code / 8] >> (code % 8)) & 1) down.insert(code);
    return down;
}

// The backend flushes each event without waiting for the server, which
// handles it a moment later: ask again for up to a second.
std::set<int> keys_down_settled(const std::set<int>& want) {
    std::set<int> down = keys_down();
    for (int tries = 0; down != want && tries < 1000; ++tries) {
        usleep(1000);
        down = keys_down();
    }
    return down;
}

// Another client's key or button change, made and then waited for as the
// monitor waits: the wait ends when the backend has heard of it (or after
// 5 s). Returns whether the change count moved.
bool other_client_changes(const std::function<void()>& change) {
    const std::atomic<bool> keep_waiting{true};
    const std::uint64_t before = platform::key_change_count();
    change();
    XSync(display(), False);
    platform::wait_for_key_change(before, 5000, keep_waiting);
    return platform::key_change_count() != before;
}

void other_client_key(KeySym sym, bool press) {
    XTestFakeKeyEvent(display(), keycode_of(sym), press ? True : False, CurrentTime);
}

class X11Backend : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_NE(display(), nullptr) << "no X display (run on the end-to-end Xvfb)"; }
};

// First in this file, so first to run: the backend opens at its first use.
TEST_F(X11Backend, AKeyHeldBeforeTheFirstUseReadsDown) {
    // Pressed on this test's connection before anything opened the backend.
    other_client_key(XK_F3, true);
    XSync(display(), False);
    EXPECT_TRUE(platform::is_key_down(0x72));
    other_client_key(XK_F3, false);
    XSync(display(), False);
    bool up = false;
    for (int tries = 0; tries < 1000 && !up; ++tries) {  // the release reaches the backend asynchronously
        up = !platform::is_key_down(0x72);
        if (!up) usleep(1000);
    }
    EXPECT_TRUE(up) << "still down after its release";
}

// A time-critical thread runs at the lowest real-time priority where the
// system allows one (root with the right to, or a real-time limit); refused,
// it keeps its normal scheduling. The answer says which.
TEST_F(X11Backend, ATimeCriticalThreadRunsAtTheLowestRealTimePriorityOrAsBefore) {
    bool granted = false;
    int policy = -1;
    sched_param param{};
    std::thread([&] {
        granted = platform::make_current_thread_time_critical();
        pthread_getschedparam(pthread_self(), &policy, &param);
    }).join();
    if (granted) {
        EXPECT_EQ(policy, SCHED_FIFO);
        EXPECT_EQ(param.sched_priority, sched_get_priority_min(SCHED_FIFO));
    } else {
        EXPECT_EQ(policy, SCHED_OTHER);
        EXPECT_EQ(param.sched_priority, 0);
    }
}

struct KeyCase {
    int vk;
    bool extended;
    const char* keysym;          // the key that must go down
    std::vector<int> also_down;  // other codes that must read as down with it
};

void PrintTo(const KeyCase& c, std::ostream* out) { *out << "vk " << c.vk << (c.extended ? " (extended)" : "") << " -> " << c.keysym; }

const KeyCase key_cases[] = {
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

class X11KeyMapping : public X11Backend, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(X11KeyMapping, PutsDownTheKeyOfTheKeysymAndReadsItBack) {
    const KeyCase& c = GetParam();
    const int expected = keycode_of(XStringToKeysym(c.keysym));
    const std::uint32_t ext = c.extended ? platform::key_event_extended : 0;
    const auto scan = static_cast<std::uint8_t>(platform::scan_code_of(c.vk));

    platform::send_key_event(static_cast<std::uint8_t>(c.vk), scan, ext);
    EXPECT_EQ(keys_down_settled({expected}), std::set<int>{expected}) << "server-side key";
    EXPECT_TRUE(platform::is_key_down(c.vk));
    for (int other : c.also_down) EXPECT_TRUE(platform::is_key_down(other)) << "code " << other;

    platform::send_key_event(static_cast<std::uint8_t>(c.vk), scan, ext | platform::key_event_up);
    EXPECT_EQ(keys_down_settled({}), std::set<int>{}) << "key still down after release";
    EXPECT_FALSE(platform::is_key_down(c.vk));
    for (int other : c.also_down) EXPECT_FALSE(platform::is_key_down(other)) << "code " << other;
}

INSTANTIATE_TEST_SUITE_P(Keys, X11KeyMapping, ::testing::ValuesIn(key_cases), [](const auto& info) {
    std::string name = std::string(info.param.keysym) + "_vk" + std::to_string(info.param.vk);
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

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
// ours (0 without one, when the server lacks XInput 2.1).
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

// Down and up back to back: the listener takes the raw events of both sends
// after the up went out, and must not put the key down again. Left alone,
// both arrive together and a wrong table would last microseconds; so the
// listener is held until the server has the press, and the server (grabbed)
// keeps the release: the listener then sees the press alone.
TEST_F(X11Backend, AKeySentDownAndUpBackToBackStaysUp) {
    const auto scan = static_cast<std::uint8_t>(platform::scan_code_of('Q'));
    const int q = keycode_of(XK_q);
    struct sigaction action {};
    action.sa_handler = park;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, nullptr);
    const pid_t listener = listener_thread();
    if (listener != 0) {
        hold_listener = true;
        syscall(SYS_tgkill, getpid(), listener, SIGUSR1);
        for (int tries = 0; tries < 1000 && !listener_held; ++tries) usleep(1000);
        EXPECT_TRUE(listener_held) << "listener not held";
    }
    platform::send_key_event('Q', scan, 0);
    keys_down_settled({q});
    XGrabServer(display());
    XSync(display(), False);
    platform::send_key_event('Q', scan, platform::key_event_up);
    hold_listener = false;
    bool read_down = false;
    for (int ms = 0; ms < 20; ++ms) {
        read_down |= platform::is_key_down('Q');
        usleep(1000);
    }
    XUngrabServer(display());
    XSync(display(), False);
    EXPECT_FALSE(read_down) << "read down after its release";
    EXPECT_EQ(keys_down_settled({}), std::set<int>{}) << "key still down on the server";
}

// The active layout is followed: with the Y and Z keys swapped, the Y key is
// the one that types z now. A Z held across the change is released on the
// key it went down on.
TEST_F(X11Backend, TheActiveLayoutIsFollowed) {
    const KeyCode z_key = keycode_of(XK_z), y_key = keycode_of(XK_y);
    KeySym z_syms[2] = {XK_z, XK_Z}, y_syms[2] = {XK_y, XK_Y};
    platform::send_key_event('Z', 0, 0);
    XChangeKeyboardMapping(display(), y_key, 2, z_syms, 1);
    XChangeKeyboardMapping(display(), z_key, 2, y_syms, 1);
    XSync(display(), False);
    usleep(300'000);
    platform::send_key_event('Z', 0, platform::key_event_up);
    EXPECT_EQ(keys_down_settled({}), std::set<int>{}) << "key held across the change left down";
    bool moved = false;
    for (int tries = 0; tries < 100 && !moved; ++tries) {  // the backend hears of it asynchronously
        platform::send_key_event('Z', 0, 0);
        moved = keys_down_settled({y_key}) == std::set<int>{y_key};
        platform::send_key_event('Z', 0, platform::key_event_up);
        if (!moved) usleep(10'000);
    }
    EXPECT_TRUE(moved) << "still sends the old key (z should be on keycode " << int{y_key} << ")";
    XChangeKeyboardMapping(display(), y_key, 2, y_syms, 1);
    XChangeKeyboardMapping(display(), z_key, 2, z_syms, 1);
    XSync(display(), False);
    keys_down_settled({});
}

// Changes by another client (XTest on this test's own connection) wake a
// waiter and move the count; the backend's own sends do neither.
TEST_F(X11Backend, OtherClientsChangesAreSignalledOwnSendsAreNot) {
    ASSERT_TRUE(platform::key_changes_signalled());
    const std::int64_t before_press = platform::precise_now_ns();
    EXPECT_TRUE(other_client_changes([] { other_client_key(XK_a, true); })) << "press not counted";
    const std::int64_t heard_press = platform::key_heard_ns('A');
    EXPECT_TRUE(platform::is_key_down('A'));
    // Heard between the change and the end of the wait it ended.
    EXPECT_GT(heard_press, before_press);
    EXPECT_LE(heard_press, platform::precise_now_ns());
    EXPECT_TRUE(other_client_changes([] { other_client_key(XK_a, false); })) << "release not counted";
    EXPECT_FALSE(platform::is_key_down('A'));
    const std::int64_t heard_release = platform::key_heard_ns('A');
    EXPECT_GT(heard_release, heard_press);

    const std::uint64_t before_own = platform::key_change_count();
    platform::send_key_event('B', 0, 0);
    platform::send_key_event('B', 0, platform::key_event_up);
    keys_down_settled({});
    XSync(display(), False);
    usleep(100'000);  // time for the listener to have heard the raw events
    EXPECT_EQ(platform::key_change_count(), before_own) << "own sends counted as changes";
    EXPECT_EQ(platform::key_heard_ns('B'), 0) << "own sends heard as changes";
}

// The monitor's rest has no time-out: a change counted while it decides to
// wait must still end the wait, every time. A waiter that only ever waits
// untimed, against a stream of another client's changes, each awaited with a
// bound: a lost wake-up leaves the waiter asleep past the bound.
TEST_F(X11Backend, AnUntimedWaitMissesNoChange) {
    std::atomic<bool> keep_waiting{true};
    std::atomic<std::uint64_t> observed{platform::key_change_count()};
    std::thread waiter([&] {
        while (keep_waiting.load()) {
            const std::uint64_t seen = platform::key_change_count();
            observed = seen;
            platform::wait_for_key_change(seen, platform::no_time_out, keep_waiting);
        }
    });
    int lost_at = -1;
    for (int i = 0; i < 400 && lost_at < 0; ++i) {
        other_client_key(XK_a, i % 2 == 0);
        XSync(display(), False);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        // Settled when the listener counted the change and the waiter, woken,
        // went back to wait with that count.
        while (!(platform::key_change_count() == observed.load() && platform::is_key_down('A') == (i % 2 == 0))) {
            if (std::chrono::steady_clock::now() > deadline) {
                lost_at = i;
                break;
            }
            std::this_thread::yield();
        }
    }
    keep_waiting = false;
    platform::wake_key_waiters();
    waiter.join();
    other_client_key(XK_a, false);
    XSync(display(), False);
    EXPECT_EQ(lost_at, -1) << "the waiter slept through change " << lost_at;
}

// A modifier pressed while already down makes no event on the server. The
// backend must not wait for one: another client's next change of that key
// is still heard (and not taken for the missing echo of the tool's send).
TEST_F(X11Backend, AModifierSentDownTwiceLeavesOtherClientsChangesHeard) {
    const auto scan = static_cast<std::uint8_t>(platform::scan_code_of(0x10));
    platform::send_key_event(0x10, scan, 0);
    platform::send_key_event(0x10, scan, 0);
    platform::send_key_event(0x10, scan, platform::key_event_up);
    ASSERT_EQ(keys_down_settled({}), std::set<int>{});
    XSync(display(), False);
    usleep(100'000);  // the listener has heard what the server made of the three sends

    EXPECT_TRUE(other_client_changes([] { other_client_key(XK_Shift_L, true); })) << "press not counted";
    EXPECT_TRUE(platform::is_key_down(0x10)) << "another client's Shift not read as down";
    EXPECT_TRUE(other_client_changes([] { other_client_key(XK_Shift_L, false); })) << "release not counted";
    EXPECT_FALSE(platform::is_key_down(0x10));
}

// The double-hand dunk as the e2e plays it: another XTest client (xdotool,
// sharing the one XTest keyboard with the tool) holds the shortcut while the
// tool presses Shift and taps X, then presses X again and holds it. Each echo
// of the tool's sends is the tool's; the shortcut stays the other client's:
// it reads down throughout, and its let-go leaves Shift and X down.
TEST_F(X11Backend, ADoubleHandDunkHeldWhileAnotherXTestClientHoldsTheShortcut) {
    const auto send = [](std::uint8_t vk, bool press) {
        platform::send_key_event(vk, static_cast<std::uint8_t>(platform::scan_code_of(vk)),
                                 press ? 0 : platform::key_event_up);
    };
    const int r = keycode_of(XK_r), shift = keycode_of(XK_Shift_L), x = keycode_of(XK_x);
    ASSERT_TRUE(other_client_changes([] { other_client_key(XK_r, true); })) << "the shortcut's press not counted";
    const std::uint64_t before_own = platform::key_change_count();
    send(0x10, true);
    send('X', true);
    ASSERT_EQ(keys_down_settled({r, shift, x}), (std::set<int>{r, shift, x}));
    send('X', false);
    ASSERT_EQ(keys_down_settled({r, shift}), (std::set<int>{r, shift}));
    send('X', true);
    ASSERT_EQ(keys_down_settled({r, shift, x}), (std::set<int>{r, shift, x}));
    XSync(display(), False);
    usleep(100'000);  // the listener has heard the echoes of the five sends
    EXPECT_EQ(platform::key_change_count(), before_own) << "the tool's sends counted as changes";
    EXPECT_TRUE(platform::is_key_down('R'));
    EXPECT_TRUE(platform::is_key_down(0x10));
    EXPECT_TRUE(platform::is_key_down('X'));

    EXPECT_TRUE(other_client_changes([] { other_client_key(XK_r, false); })) << "the shortcut's let-go not counted";
    EXPECT_FALSE(platform::is_key_down('R'));
    EXPECT_TRUE(platform::is_key_down(0x10)) << "Shift read as let go with the shortcut";
    EXPECT_TRUE(platform::is_key_down('X')) << "X read as let go with the shortcut";
    send(0x10, false);
    send('X', false);
    EXPECT_EQ(keys_down_settled({}), std::set<int>{});
}

// While another client grabs the keyboard (a window manager's switcher, a
// menu) or the pointer (every click grabs it until the button's release),
// key and button changes still reach the backend: a let-go missed then
// would leave the tool's keys down.
TEST_F(X11Backend, ChangesAreHeardWhileAnotherClientGrabsTheKeyboard) {
    const Window root = DefaultRootWindow(display());
    ASSERT_EQ(XGrabKeyboard(display(), root, False, GrabModeAsync, GrabModeAsync, CurrentTime), GrabSuccess);
    EXPECT_TRUE(other_client_changes([] { other_client_key(XK_r, true); })) << "press during the grab not counted";
    EXPECT_TRUE(platform::is_key_down('R'));
    EXPECT_TRUE(other_client_changes([] { other_client_key(XK_r, false); })) << "release during the grab not counted";
    EXPECT_FALSE(platform::is_key_down('R'));
    XUngrabKeyboard(display(), CurrentTime);
    XSync(display(), False);
}

TEST_F(X11Backend, ChangesAreHeardWhileAnotherClientGrabsThePointer) {
    const Window root = DefaultRootWindow(display());
    ASSERT_EQ(XGrabPointer(display(), root, False, ButtonPressMask | ButtonReleaseMask, GrabModeAsync, GrabModeAsync,
                           None, None, CurrentTime),
              GrabSuccess);
    EXPECT_TRUE(other_client_changes([] { XTestFakeButtonEvent(display(), 1, True, CurrentTime); }));
    EXPECT_TRUE(platform::is_key_down(1)) << "left button not read as down";
    EXPECT_TRUE(other_client_changes([] { XTestFakeButtonEvent(display(), 1, False, CurrentTime); }))
        << "release during the grab not counted";
    EXPECT_FALSE(platform::is_key_down(1));
    XUngrabPointer(display(), CurrentTime);
    XSync(display(), False);
}

// What the root's _NET_SUPPORTING_WM_CHECK names, and what that window's
// own says, for each way a claim can be left: the rule believes only a
// window that names itself.
struct Claim {
    const char* what;
    bool claimed;       // the root has the property
    bool window_alive;  // the named window still exists
    int names;          // its own property: 0 none, 1 itself, 2 another window
    bool running;
};

int ignore_errors(Display*, XErrorEvent*) { return 0; }

TEST(X11WindowManager, RunsOnlyWhileTheClaimedWindowNamesItself) {
    ASSERT_NE(display(), nullptr) << "no X display (run on the end-to-end Xvfb)";
    const Claim claims[] = {
        {"no claim", false, false, 0, false},
        {"a claim naming a window that is gone", true, false, 0, false},
        {"a claim naming a window without the property (an id taken by another client)", true, true, 0, false},
        {"a claim naming a window that names another", true, true, 2, false},
        {"a running window manager's claim", true, true, 1, true},
    };
    Display* d = display();
    const Window root = DefaultRootWindow(d);
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    const XErrorHandler previous = XSetErrorHandler(ignore_errors);  // the rule reads a window that may be gone
    auto set = [&](Window on, Window value) {
        XChangeProperty(d, on, check, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&value),
                        1);
    };
    for (const Claim& c : claims) {
        const Window named = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
        const Window other = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
        if (c.names == 1) set(named, named);
        if (c.names == 2) set(named, other);
        if (c.claimed) {
            set(root, named);
        } else {
            XDeleteProperty(d, root, check);
        }
        if (!c.window_alive) XDestroyWindow(d, named);
        XSync(d, False);
        EXPECT_EQ(x11_window_manager::running(d), c.running) << c.what;
        EXPECT_EQ(x11_window_manager::check_window(d), c.running ? named : 0) << c.what;
        XDeleteProperty(d, root, check);
        if (c.window_alive) XDestroyWindow(d, named);
        XDestroyWindow(d, other);
        XSync(d, False);
    }
    XSetErrorHandler(previous);
}

}  // namespace
