// What the bench's two XTest key sources share (key_driver, recorder_probe):
// the monotonic clock in ns, and the display with the one key they press.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <cstdio>
#include <ctime>

namespace xtest_source {

inline std::int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

struct Key {
    Display* display = nullptr;
    KeyCode code = 0;
};

// The default display and the key that types KEYSYM on it; on failure a
// line on stderr in the tool's name and an empty Key (display closed).
inline Key open_key(const char* tool, const char* keysym) {
    Key key;
    key.display = XOpenDisplay(nullptr);
    if (!key.display) {
        std::fprintf(stderr, "%s: cannot open display\n", tool);
        return key;
    }
    const KeySym sym = XStringToKeysym(keysym);
    key.code = sym == NoSymbol ? 0 : XKeysymToKeycode(key.display, sym);
    if (key.code == 0) {
        std::fprintf(stderr, "%s: no key for %s\n", tool, keysym);
        XCloseDisplay(key.display);
        key.display = nullptr;
    }
    return key;
}

}  // namespace xtest_source
