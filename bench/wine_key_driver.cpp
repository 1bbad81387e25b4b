// wine_key_driver: the user's part in the timing run of hoopwright.exe under
// Wine. Presses one key through SendInput (virtual-key and scan code) COUNT
// times, each after a random idle time and for a random hold, both uniform
// in whole milliseconds. The low-level hook recorder of the same prefix
// timestamps the events.
//
//   wine_key_driver VK COUNT SEED HOLD_MIN_MS HOLD_MAX_MS IDLE_MIN_MS IDLE_MAX_MS [STAMPS]
//
// With STAMPS, it also reads QueryPerformanceCounter right before and right
// after each SendInput and writes them there at the end ("freq <counts per
// s>", then "<before> <after> <d|u>" per event): a source of known timing
// for the hook recorder's own error. Nothing is written while it plays.
//
// Built by bench/run.sh with the mingw-w64 compiler.
#include <windows.h>

#include "user_input.h"

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <random>
#include <vector>

namespace {

using user_input::send_key;

unsigned long arg(wchar_t** argv, int i) { return std::wcstoul(argv[i], nullptr, 10); }

}  // namespace

struct Stamp {
    LONGLONG before;
    LONGLONG after;
    bool up;
};

int wmain(int argc, wchar_t** argv) {
    if (argc != 8 && argc != 9) return 2;
    const auto vk = static_cast<WORD>(arg(argv, 1));
    const unsigned long count = arg(argv, 2);
    std::mt19937 random(static_cast<unsigned>(arg(argv, 3)));
    std::uniform_int_distribution<unsigned long> hold(arg(argv, 4), arg(argv, 5));
    std::uniform_int_distribution<unsigned long> idle(arg(argv, 6), arg(argv, 7));
    std::vector<Stamp> stamps;
    stamps.reserve(2 * count);
    auto stamped_send = [&](bool up) {
        LARGE_INTEGER before, after;
        QueryPerformanceCounter(&before);
        const bool sent = send_key(vk, up);
        QueryPerformanceCounter(&after);
        stamps.push_back({before.QuadPart, after.QuadPart, up});
        return sent;
    };
    for (unsigned long i = 0; i < count; ++i) {
        Sleep(idle(random));
        if (!stamped_send(false)) return 1;
        Sleep(hold(random));
        if (!stamped_send(true)) return 1;
    }
    if (argc == 9) {
        FILE* out = _wfopen(argv[8], L"w");
        if (!out) return 3;
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        std::fprintf(out, "freq %lld\n", frequency.QuadPart);
        for (const Stamp& s : stamps) std::fprintf(out, "%lld %lld %c\n", s.before, s.after, s.up ? 'u' : 'd');
        if (std::fclose(out) != 0) return 3;
    }
    return 0;
}
