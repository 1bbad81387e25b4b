// key_recorder: an independent witness of every key event the X server
// processes, from any client (XTest input included), through the RECORD
// extension. Each event is stamped with CLOCK_MONOTONIC at receipt; the
// process blocks in poll() on the data connection, so an event is stamped as
// soon as the server hands it out, not at the next tick of a polling loop.
//
//   key_recorder OUT_FILE
//
// Writes one line per event to OUT_FILE:
//   <monotonic ns> <server ms> <d|u> <keycode> <keysym name>
// and "ready" to stderr once the first data has arrived (events from then on
// are seen). Stops on SIGINT/SIGTERM and flushes the file.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>

#include <poll.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

std::vector<Event> events;
bool started = false;

std::int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void on_record(XPointer, XRecordInterceptData* data) {
    const std::int64_t t = now_ns();  // first thing: the receipt time
    if (data->category == XRecordStartOfData && !started) {
        started = true;
        std::fputs("ready\n", stderr);
        std::fflush(stderr);
    }
    if (data->category == XRecordFromServer && data->data && data->data_len * 4 >= 8) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(data->data);
        const int type = bytes[0] & 0x7F;
        if (type == KeyPress || type == KeyRelease) {
            const auto* event = reinterpret_cast<const xEvent*>(data->data);
            events.push_back({t, static_cast<std::uint32_t>(event->u.keyButtonPointer.time), type == KeyPress,
                              bytes[1]});
        }
    }
    XRecordFreeData(data);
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
    Display* control = XOpenDisplay(nullptr);
    Display* data = XOpenDisplay(nullptr);
    if (!control || !data) {
        std::fprintf(stderr, "key_recorder: cannot open display\n");
        return 2;
    }
    int major = 0, minor = 0;
    if (!XRecordQueryVersion(control, &major, &minor)) {
        std::fprintf(stderr, "key_recorder: no RECORD extension\n");
        return 2;
    }
    // Key names as of the start; the keys measured are never remapped.
    std::array<std::string, 256> names;
    for (int code = 8; code < 256; ++code) {
        const KeySym sym = XkbKeycodeToKeysym(control, static_cast<KeyCode>(code), 0, 0);
        const char* name = sym == NoSymbol ? nullptr : XKeysymToString(sym);
        names[code] = name ? name : "?";
    }
    events.reserve(1 << 16);

    XRecordRange* range = XRecordAllocRange();
    range->device_events.first = KeyPress;
    range->device_events.last = KeyRelease;
    XRecordClientSpec clients = XRecordAllClients;
    XRecordContext context = XRecordCreateContext(control, 0, &clients, 1, &range, 1);
    if (!context) {
        std::fprintf(stderr, "key_recorder: cannot create a record context\n");
        return 2;
    }
    XSync(control, False);
    struct sigaction action {};
    action.sa_handler = [](int) { stop_requested = 1; };
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    if (!XRecordEnableContextAsync(data, context, on_record, nullptr)) {
        std::fprintf(stderr, "key_recorder: cannot enable the record context\n");
        return 2;
    }
    pollfd fd{ConnectionNumber(data), POLLIN, 0};
    while (!stop_requested) {
        XRecordProcessReplies(data);  // also whatever Xlib has buffered already
        if (XPending(data) > 0) continue;
        const int ready = poll(&fd, 1, 500);
        if (ready < 0 && errno != EINTR) break;
    }
    XRecordProcessReplies(data);
    XRecordDisableContext(control, context);
    XSync(control, False);
    XRecordFreeContext(control, context);
    XFree(range);

    for (const Event& e : events) {
        std::fprintf(out, "%lld %u %c %u %s\n", static_cast<long long>(e.mono_ns), e.server_ms, e.down ? 'd' : 'u',
                     e.keycode, names[e.keycode].c_str());
    }
    std::fclose(out);
    std::fprintf(stderr, "key_recorder: %zu events\n", events.size());
    return 0;
}
