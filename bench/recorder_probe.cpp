// recorder_probe: a source of key events with known timing, to measure the
// recorder's own error. Sends COUNT press/release pairs of one key through
// XTest, each after a random idle time, the release 50 ms after the press
// (a spin on CLOCK_MONOTONIC, so the gap is exact to the microsecond), and
// prints when each event left for the server: the monotonic clock just
// before the request and just after it was written (no round trip).
//
//   recorder_probe KEYSYM COUNT SEED
//
// One line per event: "<ns before> <ns after> <d|u>". bench/analyze.py
// pairs them with what bench_key_recorder saw of the same key.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>

#include "xtest_source.h"

namespace {

using xtest_source::now_ns;

// Sleeps to 2 ms before `t`, then spins to it.
void wait_until(std::int64_t t) {
    const std::int64_t wake = t - 2'000'000;
    if (wake > now_ns()) {
        const timespec until{static_cast<time_t>(wake / 1'000'000'000), static_cast<long>(wake % 1'000'000'000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {
        }
    }
    while (now_ns() < t) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: recorder_probe KEYSYM COUNT SEED\n");
        return 2;
    }
    const xtest_source::Key key = xtest_source::open_key("recorder_probe", argv[1]);
    if (!key.display) return 2;
    Display* display = key.display;
    const KeyCode code = key.code;
    const long count = std::atol(argv[2]);
    std::mt19937_64 random(std::strtoull(argv[3], nullptr, 10));
    std::uniform_int_distribution<std::int64_t> idle_ns(80'000'000, 200'000'000);

    auto send = [&](bool press) {
        const std::int64_t before = now_ns();
        XTestFakeKeyEvent(display, code, press ? True : False, CurrentTime);
        XFlush(display);
        const std::int64_t after = now_ns();
        std::printf("%lld %lld %c\n", static_cast<long long>(before), static_cast<long long>(after), press ? 'd' : 'u');
    };
    XSync(display, False);
    for (long i = 0; i < count; ++i) {
        wait_until(now_ns() + idle_ns(random));
        const std::int64_t pressed = now_ns();
        send(true);
        wait_until(pressed + 50'000'000);
        send(false);
        XSync(display, False);  // both events taken before the next idle time starts
    }
    std::fflush(stdout);
    XCloseDisplay(display);
    return 0;
}
