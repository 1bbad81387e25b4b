// wine_key_driver: the user's part in the timing run of hoopwright.exe under
// Wine. Presses one key through SendInput (virtual-key and scan code) COUNT
// times, each after a random idle time and for a random hold, both uniform
// in whole milliseconds. The low-level hook recorder of the same prefix
// timestamps the events; this program only plays them.
//
//   wine_key_driver VK COUNT SEED HOLD_MIN_MS HOLD_MAX_MS IDLE_MIN_MS IDLE_MAX_MS
//
// Built by bench/run.sh with the mingw-w64 compiler.
#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <random>

namespace {

bool send(WORD vk, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return SendInput(1, &input, sizeof input) == 1;
}

unsigned long arg(wchar_t** argv, int i) { return std::wcstoul(argv[i], nullptr, 10); }

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 8) return 2;
    const auto vk = static_cast<WORD>(arg(argv, 1));
    const unsigned long count = arg(argv, 2);
    std::mt19937 random(static_cast<unsigned>(arg(argv, 3)));
    std::uniform_int_distribution<unsigned long> hold(arg(argv, 4), arg(argv, 5));
    std::uniform_int_distribution<unsigned long> idle(arg(argv, 6), arg(argv, 7));
    for (unsigned long i = 0; i < count; ++i) {
        Sleep(idle(random));
        if (!send(vk, false)) return 1;
        Sleep(hold(random));
        if (!send(vk, true)) return 1;
    }
    return 0;
}
