// click_probe: how long a click on the panel waits for its frame. Clicks one
// neutral spot of the window through XTest and times, on CLOCK_MONOTONIC,
// from just before the press is sent to the receipt of the first DAMAGE
// event of the window after it (a buffer swap damages the window).
//
//   click_probe [--window ID] [--title PREFIX] [--clicks N] [--busy-clicks N]
//               [--quiet-ms MS] [--pause-max-ms MS] [--busy-gap-ms MS]
//               [--at X,Y] [--seed S] [--raw FILE]
//
// Quiet clicks (default 40): each once the X server has seen no input at all
// for --quiet-ms (1500; the SYNC extension's IDLETIME counter, so input from
// any client counts), after a random pause of --quiet-ms..--pause-max-ms
// (2500) since the last click. Busy clicks (default 40): --busy-gap-ms (50)
// apart, the first of them left out (it comes after a quiet spell).
// The window is --window (hex or decimal) or the first viewable top-level
// window whose title starts with --title ("Hoopwright - "), waited for up to
// 30 s. The pointer is put on --at (window coordinates; default 40 px in
// from the bottom-right corner, empty panel below the last line) once, then
// left there, so that only the button makes input. Prints per mode:
//   <mode>: n=<clicks timed> missed=<no frame within 1 s> p50=<ms> p99=<ms> max=<ms>
// (percentiles interpolated linearly between ranks) and, with --raw, one
// "<mode> <ms>" line per click to FILE.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/sync.h>

#include <poll.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t frame_timeout_ms = 1000;

std::int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void sleep_ms(std::int64_t ms) {
    timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &t, &t) != 0) {
    }
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "click_probe: %s\n", what.c_str());
    std::exit(2);
}

struct Options {
    Window window = 0;
    std::string title = "Hoopwright - ";
    int clicks = 40;
    int busy_clicks = 40;
    std::int64_t quiet_ms = 1500;
    std::int64_t pause_max_ms = 2500;
    std::int64_t busy_gap_ms = 50;
    std::optional<std::pair<int, int>> at;
    std::uint64_t seed = 0;
    std::string raw;
};

Options parse(int argc, char** argv) {
    Options o;
    o.seed = std::random_device{}();
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (i + 1 >= argc) fail("missing value after " + flag);
        const char* value = argv[++i];
        if (flag == "--window") o.window = std::strtoul(value, nullptr, 0);
        else if (flag == "--title") o.title = value;
        else if (flag == "--clicks") o.clicks = std::atoi(value);
        else if (flag == "--busy-clicks") o.busy_clicks = std::atoi(value);
        else if (flag == "--quiet-ms") o.quiet_ms = std::atoll(value);
        else if (flag == "--pause-max-ms") o.pause_max_ms = std::atoll(value);
        else if (flag == "--busy-gap-ms") o.busy_gap_ms = std::atoll(value);
        else if (flag == "--seed") o.seed = std::strtoull(value, nullptr, 10);
        else if (flag == "--raw") o.raw = value;
        else if (flag == "--at") {
            int x = 0, y = 0;
            if (std::sscanf(value, "%d,%d", &x, &y) != 2) fail("--at wants X,Y");
            o.at = {x, y};
        } else {
            fail("unknown option " + flag);
        }
    }
    if (o.clicks < 0 || o.busy_clicks < 0 || o.quiet_ms < 0 || o.pause_max_ms < o.quiet_ms) fail("bad counts or times");
    return o;
}

// The window's title: _NET_WM_NAME (UTF-8), else WM_NAME.
std::string title_of(Display* display, Window window) {
    for (const char* name : {"_NET_WM_NAME", "WM_NAME"}) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False, AnyPropertyType,
                               &type, &format, &count, &after, &data) == Success &&
            data) {
            std::string title(reinterpret_cast<char*>(data), format == 8 ? count : 0);
            XFree(data);
            if (format == 8) return title;
        }
    }
    return {};
}

bool viewable(Display* display, Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// Depth-first over the tree (a window manager puts the client under a frame).
Window find_titled(Display* display, Window parent, const std::string& prefix) {
    Window root = 0, up = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        if (title_of(display, children[i]).rfind(prefix, 0) == 0 && viewable(display, children[i])) {
            found = children[i];
        } else {
            found = find_titled(display, children[i], prefix);
        }
    }
    if (children) XFree(children);
    return found;
}

// Milliseconds since the server last saw input from any device or client.
class IdleClock {
public:
    explicit IdleClock(Display* display) : display_(display) {
        int event_base = 0, error_base = 0, major = 0, minor = 0;
        if (!XSyncQueryExtension(display, &event_base, &error_base) || !XSyncInitialize(display, &major, &minor)) {
            fail("the server has no SYNC extension");
        }
        int count = 0;
        XSyncSystemCounter* counters = XSyncListSystemCounters(display, &count);
        for (int i = 0; i < count; ++i) {
            if (std::strcmp(counters[i].name, "IDLETIME") == 0) counter_ = counters[i].counter;
        }
        if (counters) XSyncFreeSystemCounterList(counters);
        if (!counter_) fail("the server has no IDLETIME counter");
    }
    std::int64_t idle_ms() const {
        XSyncValue value;
        if (!XSyncQueryCounter(display_, counter_, &value)) fail("IDLETIME could not be read");
        return (static_cast<std::int64_t>(XSyncValueHigh32(value)) << 32) | XSyncValueLow32(value);
    }

private:
    Display* display_;
    XSyncCounter counter_ = 0;
};

class Probe {
public:
    Probe(Display* display, Window window, int damage_event)
        : display_(display), window_(window), damage_event_(damage_event) {
        // Raw rectangles: an event for every drawing, nothing to re-arm.
        damage_ = XDamageCreate(display, window, XDamageReportRawRectangles);
    }

    // A click on the spot; the time to the first damage after it, or nothing
    // when no frame came within the timeout.
    std::optional<double> click() {
        XSync(display_, False);  // damage from before the click is now queued...
        drain();                 // ...and dropped
        const std::int64_t sent = now_ns();
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XFlush(display_);
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        for (;;) {
            const std::int64_t left_ms = frame_timeout_ms - (now_ns() - sent) / 1'000'000;
            if (left_ms <= 0) return std::nullopt;
            if (XQLength(display_) == 0 && poll(&fd, 1, static_cast<int>(left_ms)) <= 0) continue;
            const std::int64_t received = now_ns();  // first thing after the wake-up
            while (XPending(display_)) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == damage_event_ + XDamageNotify) return (received - sent) / 1e6;
            }
        }
    }

private:
    void drain() {
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
        }
    }

    Display* display_;
    Window window_;
    int damage_event_;
    Damage damage_ = 0;
};

double percentile(std::vector<double> sorted, double p) {
    if (sorted.empty()) return NAN;
    const double rank = p * static_cast<double>(sorted.size() - 1);
    const auto low = static_cast<std::size_t>(rank);
    const std::size_t high = std::min(low + 1, sorted.size() - 1);
    return sorted[low] + (rank - static_cast<double>(low)) * (sorted[high] - sorted[low]);
}

void report(const char* mode, std::vector<double> ms, int missed, FILE* raw) {
    if (raw) {
        for (double v : ms) std::fprintf(raw, "%s %.3f\n", mode, v);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%s: n=%zu missed=%d p50=%.2f p99=%.2f max=%.2f\n", mode, ms.size(), missed, percentile(ms, 0.5),
                percentile(ms, 0.99), ms.empty() ? NAN : ms.back());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    Display* display = XOpenDisplay(nullptr);
    if (!display) fail("cannot open display");
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) fail("the server has no XTEST");
    int damage_event = 0;
    if (!XDamageQueryExtension(display, &damage_event, &error_base)) fail("the server has no DAMAGE extension");
    const IdleClock idle(display);

    Window window = options.window;
    for (int tries = 0; !window && tries < 300; ++tries) {
        window = find_titled(display, DefaultRootWindow(display), options.title);
        if (!window) sleep_ms(100);
    }
    if (!window) fail("no viewable window titled \"" + options.title + "...\"");
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes)) fail("the window is gone");
    const auto [x, y] = options.at.value_or(std::pair{attributes.width - 40, attributes.height - 40});
    int root_x = 0, root_y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &root_x, &root_y, &child);
    std::printf("window 0x%lx \"%s\" %dx%d; clicking at (%d,%d) of it, (%d,%d) on the screen\n", window,
                title_of(display, window).c_str(), attributes.width, attributes.height, x, y, root_x, root_y);
    XTestFakeMotionEvent(display, -1, root_x, root_y, CurrentTime);
    XSync(display, False);

    Probe probe(display, window, damage_event);
    std::mt19937_64 random(options.seed);
    std::uniform_int_distribution<std::int64_t> pause(options.quiet_ms, options.pause_max_ms);
    FILE* raw = options.raw.empty() ? nullptr : std::fopen(options.raw.c_str(), "w");
    if (!options.raw.empty() && !raw) fail("cannot write " + options.raw);

    std::vector<double> quiet;
    int quiet_missed = 0;
    for (int i = 0; i < options.clicks; ++i) {
        sleep_ms(pause(random));
        for (std::int64_t idle_ms = idle.idle_ms(); idle_ms < options.quiet_ms; idle_ms = idle.idle_ms()) {
            sleep_ms(options.quiet_ms - idle_ms);
        }
        if (const auto ms = probe.click()) {
            quiet.push_back(*ms);
        } else {
            ++quiet_missed;
            std::fprintf(stderr, "click_probe: quiet click %d: no frame within %lld ms\n", i + 1,
                         static_cast<long long>(frame_timeout_ms));
        }
    }
    report("quiet", quiet, quiet_missed, raw);

    std::vector<double> busy;
    int busy_missed = 0;
    for (int i = 0; i <= options.busy_clicks && options.busy_clicks > 0; ++i) {
        const std::int64_t start = now_ns();
        const auto ms = probe.click();
        if (i > 0) {  // the first follows a quiet spell
            if (ms) {
                busy.push_back(*ms);
            } else {
                ++busy_missed;
                std::fprintf(stderr, "click_probe: busy click %d: no frame within %lld ms\n", i,
                             static_cast<long long>(frame_timeout_ms));
            }
        }
        const std::int64_t spent_ms = (now_ns() - start) / 1'000'000;
        if (spent_ms < options.busy_gap_ms) sleep_ms(options.busy_gap_ms - spent_ms);
    }
    report("busy", busy, busy_missed, raw);

    if (raw) std::fclose(raw);
    XCloseDisplay(display);
    return quiet_missed + busy_missed == 0 ? 0 : 1;
}
