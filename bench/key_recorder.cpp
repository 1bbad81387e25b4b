// key_recorder: an independent witness of every key event the X server
// processes, from any client (XTest input included), through XInput2 raw
// key events of the master keyboard, selected on the root window (raw
// events reach the root whatever holds the focus or a grab). Each event is
// stamped with CLOCK_MONOTONIC at receipt; the process blocks in poll() on
// its connection, so an event is stamped as soon as the server hands it out.
//
// (The RECORD extension, used before, hands its data out only when the
// server happens to flush some client's output: an XTest event sent without
// a round trip that no other client hears waited for the next unrelated
// flush, up to the key's release 50 ms later. Raw events are output of
// their own and leave at once: 0.03-0.2 ms after the send here.)
// Raw events also report a release of a key that is already up (xbindkeys
// running two release bindings at once sends two), which the server then
// delivers to no window: only changes of a key's state are kept.
//
//   key_recorder OUT_FILE
//
// Writes one line per event to OUT_FILE:
//   <monotonic ns> <server ms> <d|u> <keycode> <keysym name>
// and "ready" to stderr once the selection is in place (events from then on
// are seen). Stops on SIGINT/SIGTERM and flushes the file.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <poll.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace {

volatile std::sig_atomic_t stop_requested = 0;

struct Event {
    std::int64_t mono_ns;
    std::uint32_t server_ms;
    bool down;
    std::uint8_t keycode;
};

std::int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: key_recorder OUT_FILE\n");
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        std::perror(argv[1]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "key_recorder: cannot open display\n");
        return 2;
    }
    // 2.2: raw events are delivered during grabs too (xbindkeys grabs its key).
    int xi_opcode, xi_event, xi_error, major = 2, minor = 2;
    if (!XQueryExtension(display, "XInputExtension", &xi_opcode, &xi_event, &xi_error) ||
        XIQueryVersion(display, &major, &minor) != Success || major * 100 + minor < 201) {
        std::fprintf(stderr, "key_recorder: no XInput 2.1 or later\n");
        return 2;
    }
    // Key names as of the start; the keys measured are never remapped.
    std::array<std::string, 256> names;
    for (int code = 8; code < 256; ++code) {
        const KeySym sym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(code), 0, 0);
        const char* name = sym == NoSymbol ? nullptr : XKeysymToString(sym);
        names[code] = name ? name : "?";
    }
    std::vector<Event> events;
    events.reserve(1 << 16);

    unsigned char mask_bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask_bits, XI_RawKeyPress);
    XISetMask(mask_bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, sizeof(mask_bits), mask_bits};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    XSync(display, False);
    // The state as of now; events already queued happened after it.
    std::array<bool, 256> down{};
    char keys[32];
    XQueryKeymap(display, keys);
    for (int code = 0; code < 256; ++code) down[code] = (keys[code / 8] >> (code % 8)) & 1;

    struct sigaction action {};
    action.sa_handler = [](int) { stop_requested = 1; };
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::fputs("ready\n", stderr);
    std::fflush(stderr);

    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    while (!stop_requested) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            const std::int64_t t = now_ns();  // first thing: the receipt time
            XGenericEventCookie* cookie = &event.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != xi_opcode) continue;
            if (!XGetEventData(display, cookie)) continue;
            const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
            const bool press = cookie->evtype == XI_RawKeyPress;
            if ((press || cookie->evtype == XI_RawKeyRelease) && raw->detail > 0 && raw->detail < 256 &&
                down[raw->detail] != press) {
                down[raw->detail] = press;
                events.push_back({t, static_cast<std::uint32_t>(raw->time), press, static_cast<std::uint8_t>(raw->detail)});
            }
            XFreeEventData(display, cookie);
        }
        const int ready = poll(&fd, 1, 500);
        if (ready < 0 && errno != EINTR) break;
    }

    for (const Event& e : events) {
        std::fprintf(out, "%lld %u %c %u %s\n", static_cast<long long>(e.mono_ns), e.server_ms, e.down ? 'd' : 'u',
                     e.keycode, names[e.keycode].c_str());
    }
    std::fclose(out);
    std::fprintf(stderr, "key_recorder: %zu events\n", events.size());
    XCloseDisplay(display);
    return 0;
}
