// x11_desktop_check: asks the X11 backend what the game-only filter and its
// picker see, for the end-to-end checks.
//
//   x11_desktop_check foreground   prints foreground_program()
//   x11_desktop_check visible      prints visible_programs(), one per line
#include "platform/platform.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "foreground") {
        std::printf("%s\n", platform::foreground_program().c_str());
        return 0;
    }
    if (what == "visible") {
        for (const std::string& name : platform::visible_programs()) std::printf("%s\n", name.c_str());
        return 0;
    }
    std::fprintf(stderr, "usage: x11_desktop_check foreground|visible\n");
    return 2;
}
