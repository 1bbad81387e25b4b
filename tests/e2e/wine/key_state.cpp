// key_state down           prints the virtual-key codes GetAsyncKeyState
//                          reports down now, space separated, ascending
//                          (empty line when none). Mouse buttons and the
//                          left/right twins of Shift, Ctrl and Alt are left
//                          out: the generic code stands for them.
// key_state press <vk>     one key-down through SendInput, as a user's key
// key_state release <vk>   one key-up; the key stays down in between, across
//                          processes, until released.
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "user_input.h"

namespace {

bool reported(int vk) {
    switch (vk) {
        case VK_LBUTTON: case VK_RBUTTON: case VK_MBUTTON: case VK_XBUTTON1: case VK_XBUTTON2:
        case VK_LSHIFT: case VK_RSHIFT: case VK_LCONTROL: case VK_RCONTROL: case VK_LMENU: case VK_RMENU:
            return false;
        default:
            return true;
    }
}

int print_down() {
    bool first = true;
    for (int vk = 1; vk < 256; ++vk) {
        if (reported(vk) && GetAsyncKeyState(vk) < 0) {
            std::printf(first ? "%d" : " %d", vk);
            first = false;
        }
    }
    std::printf("\n");
    return 0;
}

int send(WORD vk, bool up) { return user_input::send_key(vk, up) ? 0 : 1; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && std::wcscmp(argv[1], L"down") == 0) return print_down();
    if (argc == 3 && (std::wcscmp(argv[1], L"press") == 0 || std::wcscmp(argv[1], L"release") == 0)) {
        const auto vk = static_cast<WORD>(std::wcstoul(argv[2], nullptr, 10));
        return send(vk, argv[1][0] == L'r');
    }
    std::fprintf(stderr, "usage: key_state down | press <vk> | release <vk>\n");
    return 2;
}
