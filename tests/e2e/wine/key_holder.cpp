// key_holder <vk> <ms>: holds one key for <ms> milliseconds through
// SendInput, like a user pressing it (virtual-key and scan code).
#include <windows.h>

#include <cwchar>

namespace {

bool send(WORD vk, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return SendInput(1, &input, sizeof input) == 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    const auto vk = static_cast<WORD>(std::wcstoul(argv[1], nullptr, 10));
    const auto ms = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));
    if (!send(vk, false)) return 1;
    Sleep(ms);
    return send(vk, true) ? 0 : 1;
}
