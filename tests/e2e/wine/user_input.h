// What the Windows-side helpers of the end-to-end runs and the bench share:
// a key pressed the way a user's keyboard does it (SendInput with the
// layout's scan code, no injected-looking flags of our own) and the
// QueryPerformanceCounter clock in milliseconds. Header-only: the bench's
// Windows programs are built with the cross compiler alone, without CMake.
#pragma once

#include <windows.h>

namespace user_input {

// One key change as a keyboard makes it; true when Windows took it.
inline bool send_key(WORD vk, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return SendInput(1, &input, sizeof input) == 1;
}

// The performance counter in ms (fractions kept).
inline double now_ms() {
    static const double per_ms = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart) / 1000.0;
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) / per_ms;
}

}  // namespace user_input
