// inject_probe: where the time of one tap goes, on the program's own
// injection path (the linked platform backend) without the rest of the
// program. Plays COUNT taps of Z (press, sleep_ms(50), release, sleep_ms(50))
// through platform::send_key_event / platform::sleep_ms and prints, per tap,
// how long each call took by the monotonic clock:
//   <press send us> <sleep us> <release send us> <sleep us>
// Run it beside bench_key_recorder to compare with what the server saw.
//
//   inject_probe COUNT
#include "platform/platform.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

std::int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: inject_probe COUNT\n");
        return 2;
    }
    constexpr std::uint8_t vk_z = 'Z';
    const std::uint8_t scan = static_cast<std::uint8_t>(platform::scan_code_of(vk_z));
    const long count = std::atol(argv[1]);
    platform::is_key_down(vk_z);  // opens the backend before the first timing
    for (long i = 0; i < count; ++i) {
        const std::int64_t t0 = now_ns();
        platform::send_key_event(vk_z, scan, 0);
        const std::int64_t t1 = now_ns();
        platform::sleep_ms(50);
        const std::int64_t t2 = now_ns();
        platform::send_key_event(vk_z, scan, platform::key_event_up);
        const std::int64_t t3 = now_ns();
        platform::sleep_ms(50);
        const std::int64_t t4 = now_ns();
        std::printf("%.1f %.1f %.1f %.1f\n", (t1 - t0) / 1e3, (t2 - t1) / 1e3, (t3 - t2) / 1e3, (t4 - t3) / 1e3);
    }
    return 0;
}
