// x11_probe: an independent observer and helper for the end-to-end checks of
// the Linux program, using only the X server (not the program's own code).
//
//   x11_probe record           prints every key event the server processes,
//                              as "<ms> <down|up> <keysym>", one per line,
//                              flushed at once, until SIGINT/SIGTERM.
//                              Seen through the RECORD extension, so XTest
//                              input of any client is included.
//   x11_probe keys-down        prints the keysyms of the keys down now (one
//                              per line; nothing when none is down).
//   x11_probe close WINDOW     asks the window to close as a window manager
//                              would (WM_DELETE_WINDOW).
//   x11_probe title WINDOW     prints the window's _NET_WM_NAME (UTF-8).
//   x11_probe grab-keyboard    grabs the keyboard as a window manager's
//                              switcher or a menu does, prints "grabbed" once
//                              it holds it and keeps it until SIGINT/SIGTERM.
//   x11_probe stale-wm-claim   leaves what a window manager that died leaves:
//                              the root's _NET_SUPPORTING_WM_CHECK naming a
//                              window that no longer exists.
//   x11_probe reused-wm-claim  the same claim, then a window of another
//                              connection under the claimed id (a later
//                              client took it; it does not name itself);
//                              prints "held" and keeps it until a line or
//                              the end of stdin.
//   x11_probe focus-inside WINDOW
//                              makes a window inside WINDOW and one inside
//                              that, gives the inner one the input focus
//                              (reverting to its parent), prints "inner",
//                              waits for a line on stdin, destroys the inner
//                              one, prints "outer" once the focus is on the
//                              outer one, and waits for a line again.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/record.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

volatile std::sig_atomic_t stop_requested = 0;
Display* control = nullptr;  // for key code → keysym names
timespec started{};

double elapsed_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - started.tv_sec) * 1e3 + (now.tv_nsec - started.tv_nsec) / 1e6;
}

const char* keysym_name(unsigned keycode) {
    const KeySym sym = XkbKeycodeToKeysym(control, static_cast<KeyCode>(keycode), 0, 0);
    const char* name = sym == NoSymbol ? nullptr : XKeysymToString(sym);
    return name ? name : "?";
}

void on_record(XPointer, XRecordInterceptData* data) {
    if (data->category == XRecordFromServer && data->data) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(data->data);
        const int type = bytes[0] & 0x7F;
        const unsigned keycode = bytes[1];
        if (type == KeyPress || type == KeyRelease) {
            std::printf("%.1f %s %s\n", elapsed_ms(), type == KeyPress ? "down" : "up", keysym_name(keycode));
            std::fflush(stdout);
        }
    }
    XRecordFreeData(data);
}

int record() {
    Display* data = XOpenDisplay(nullptr);
    if (!data) return 2;
    int major = 0, minor = 0;
    if (!XRecordQueryVersion(control, &major, &minor)) {
        std::fprintf(stderr, "x11_probe: no RECORD extension\n");
        return 2;
    }
    XRecordRange* range = XRecordAllocRange();
    range->device_events.first = KeyPress;
    range->device_events.last = KeyRelease;
    XRecordClientSpec clients = XRecordAllClients;
    XRecordContext context = XRecordCreateContext(control, 0, &clients, 1, &range, 1);
    if (!context) return 2;
    XSync(control, False);
    if (!XRecordEnableContextAsync(data, context, on_record, nullptr)) return 2;
    std::printf("recording\n");
    std::fflush(stdout);
    // The server passes recorded events on only once it next sends something
    // to a client. While no other client is sent anything (the tool's window
    // hidden: no window gets the key events) they waited for the next reply to
    // anyone: a dunk's tap seen 90 ms long, its hold's press only with the
    // player's let-go. A round trip every 2 ms bounds that wait.
    double last_round_trip = elapsed_ms();
    while (!stop_requested) {
        XRecordProcessReplies(data);
        if (elapsed_ms() - last_round_trip >= 2.0) {
            XSync(control, False);
            last_round_trip = elapsed_ms();
        }
        timespec pause{0, 200'000};  // 0.2 ms: event times stay sharp
        nanosleep(&pause, nullptr);
    }
    XRecordDisableContext(control, context);
    XRecordFreeContext(control, context);
    // Sent now: until the server has the disable it answers nothing on the
    // data connection, and closing that one waits for an answer.
    XSync(control, False);
    XFree(range);
    XCloseDisplay(data);
    return 0;
}

int grab_keyboard() {
    const Window root = DefaultRootWindow(control);
    if (XGrabKeyboard(control, root, False, GrabModeAsync, GrabModeAsync, CurrentTime) != GrabSuccess) {
        std::fprintf(stderr, "x11_probe: the keyboard could not be grabbed\n");
        return 1;
    }
    XSync(control, False);
    std::printf("grabbed\n");
    std::fflush(stdout);
    // The grabbed keys come to this connection: take them off its queue.
    while (!stop_requested) {
        while (XPending(control) > 0) {
            XEvent event;
            XNextEvent(control, &event);
        }
        timespec pause{0, 5'000'000};
        nanosleep(&pause, nullptr);
    }
    XUngrabKeyboard(control, CurrentTime);
    XSync(control, False);
    return 0;
}

int keys_down() {
    char keys[32];
    XQueryKeymap(control, keys);
    for (unsigned code = 8; code < 256; ++code) {
        if ((keys[code / 8] >> (code % 8)) & 1) std::printf("%s\n", keysym_name(code));
    }
    return 0;
}

int close_window(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(control, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(control, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(control, window, False, NoEventMask, &event);
    XSync(control, False);
    return 0;
}

int print_title(Window window) {
    Atom utf8 = XInternAtom(control, "UTF8_STRING", False);
    Atom name = XInternAtom(control, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* value = nullptr;
    if (XGetWindowProperty(control, window, name, 0, 1024, False, utf8, &type, &format, &count, &after, &value) !=
            Success ||
        !value)
        return 1;
    std::printf("%.*s\n", static_cast<int>(count), reinterpret_cast<char*>(value));
    XFree(value);
    return 0;
}

int stale_wm_claim() {
    const Window root = DefaultRootWindow(control);
    const Window gone = XCreateSimpleWindow(control, root, 0, 0, 1, 1, 0, 0, 0);
    const Atom check = XInternAtom(control, "_NET_SUPPORTING_WM_CHECK", False);
    XChangeProperty(control, root, check, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&gone), 1);
    XDestroyWindow(control, gone);
    XSync(control, False);
    return 0;
}

// A window manager's claim on the root naming `window`.
void claim_for(Window window) {
    const Atom check = XInternAtom(control, "_NET_SUPPORTING_WM_CHECK", False);
    XChangeProperty(control, DefaultRootWindow(control), check, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&window), 1);
    XSync(control, False);
}

// The server gives a new client the lowest free slot, and each slot its
// own range of ids: a connection opened after the claimant's has closed
// makes its first window under the same id. Others may connect in between,
// so it tries again a few times.
int reused_wm_claim() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        Display* claimant = XOpenDisplay(nullptr);
        if (!claimant) return 2;
        const Window gone = XCreateSimpleWindow(claimant, DefaultRootWindow(claimant), 0, 0, 1, 1, 0, 0, 0);
        XSync(claimant, False);
        claim_for(gone);
        XCloseDisplay(claimant);
        for (int tries = 0; tries < 20; ++tries) {
            timespec pause{0, 20'000'000};
            nanosleep(&pause, nullptr);
            Display* later = XOpenDisplay(nullptr);
            if (!later) return 2;
            const Window taken = XCreateSimpleWindow(later, DefaultRootWindow(later), 0, 0, 1, 1, 0, 0, 0);
            XSync(later, False);
            if (taken == gone) {
                std::printf("held\n");
                std::fflush(stdout);
                char line[64];
                (void)std::fgets(line, sizeof line, stdin);
                XCloseDisplay(later);
                return 0;
            }
            XCloseDisplay(later);
        }
    }
    std::fprintf(stderr, "x11_probe: no later client got the claimed id\n");
    return 1;
}

// Windows of our own inside another client's window: the focus then sits
// below that client's top-level window, on windows nobody watched before.
int focus_inside(Window window) {
    const Window outer = XCreateSimpleWindow(control, window, 0, 0, 40, 40, 0, 0, 0);
    const Window inner = XCreateSimpleWindow(control, outer, 0, 0, 20, 20, 0, 0, 0);
    XMapWindow(control, inner);
    XMapWindow(control, outer);
    XSync(control, False);
    XSetInputFocus(control, inner, RevertToParent, CurrentTime);
    XSync(control, False);
    std::printf("inner\n");
    std::fflush(stdout);
    char line[64];
    if (!std::fgets(line, sizeof line, stdin)) return 1;
    XDestroyWindow(control, inner);
    Window focus = None;
    int revert = 0;
    XGetInputFocus(control, &focus, &revert);
    if (focus != outer) return 1;
    std::printf("outer\n");
    std::fflush(stdout);
    if (!std::fgets(line, sizeof line, stdin)) return 1;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    clock_gettime(CLOCK_MONOTONIC, &started);
    if (argc < 2) {
        std::fprintf(stderr, "usage: x11_probe record | keys-down | grab-keyboard | stale-wm-claim | reused-wm-claim | focus-inside WINDOW | close WINDOW | title WINDOW\n");
        return 2;
    }
    control = XOpenDisplay(nullptr);
    if (!control) {
        std::fprintf(stderr, "x11_probe: cannot open display\n");
        return 2;
    }
    const std::string command = argv[1];
    if (command == "record" || command == "grab-keyboard") {
        std::signal(SIGINT, [](int) { stop_requested = 1; });
        std::signal(SIGTERM, [](int) { stop_requested = 1; });
        return command == "record" ? record() : grab_keyboard();
    }
    if (command == "keys-down") return keys_down();
    if (command == "stale-wm-claim") return stale_wm_claim();
    if (command == "reused-wm-claim") return reused_wm_claim();
    if (command == "focus-inside" && argc == 3) return focus_inside(std::strtoul(argv[2], nullptr, 0));
    if ((command == "close" || command == "title") && argc == 3) {
        const Window window = std::strtoul(argv[2], nullptr, 0);
        return command == "close" ? close_window(window) : print_title(window);
    }
    std::fprintf(stderr, "x11_probe: unknown command\n");
    return 2;
}
