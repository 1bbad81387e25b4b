// key_driver: plays the user's part in the timing runs. Presses one key
// through XTest COUNT times, each after a random idle time and for a random
// hold, both drawn uniformly in microseconds so that presses land at random
// phases of any polling loop under test.
//
//   key_driver KEYSYM COUNT SEED HOLD_MIN_MS HOLD_MAX_MS IDLE_MIN_MS IDLE_MAX_MS
//
// Prints "<monotonic ns> <d|u>" per event it sent (after the server has
// taken it), for cross-checking the recorder.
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

void sleep_us(std::int64_t us) {
    timespec t{static_cast<time_t>(us / 1'000'000), static_cast<long>(us % 1'000'000) * 1000};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &t, &t) != 0) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 8) {
        std::fprintf(stderr, "usage: key_driver KEYSYM COUNT SEED HOLD_MIN_MS HOLD_MAX_MS IDLE_MIN_MS IDLE_MAX_MS\n");
        return 2;
    }
    const xtest_source::Key key = xtest_source::open_key("key_driver", argv[1]);
    if (!key.display) return 2;
    Display* display = key.display;
    const KeyCode code = key.code;
    const long count = std::atol(argv[2]);
    std::mt19937_64 random(std::strtoull(argv[3], nullptr, 10));
    std::uniform_int_distribution<std::int64_t> hold(std::atol(argv[4]) * 1000, std::atol(argv[5]) * 1000);
    std::uniform_int_distribution<std::int64_t> idle(std::atol(argv[6]) * 1000, std::atol(argv[7]) * 1000);

    auto send = [&](bool press) {
        XTestFakeKeyEvent(display, code, press ? True : False, CurrentTime);
        XSync(display, False);
        std::printf("%lld %c\n", static_cast<long long>(now_ns()), press ? 'd' : 'u');
    };
    for (long i = 0; i < count; ++i) {
        sleep_us(idle(random));
        send(true);
        sleep_us(hold(random));
        send(false);
    }
    std::fflush(stdout);
    XCloseDisplay(display);
    return 0;
}
