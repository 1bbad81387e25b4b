// key_holder <vk> <ms>: holds one key for <ms> milliseconds through
// SendInput, like a user pressing it (virtual-key and scan code).
#include <windows.h>

#include <cwchar>

#include "user_input.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    const auto vk = static_cast<WORD>(std::wcstoul(argv[1], nullptr, 10));
    const auto ms = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));
    if (!user_input::send_key(vk, false)) return 1;
    Sleep(ms);
    return user_input::send_key(vk, true) ? 0 : 1;
}
