// window_state foreground         prints the window class of the foreground
//                                 window (an empty line when there is none)
// window_state minimise <class>   minimises the top-level window of that
//                                 class, as its title-bar button does
// window_state shown <class>      prints "hidden", "minimised" or "shown" for it
// Exit 1 when no window of that class exists.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && std::wcscmp(argv[1], L"foreground") == 0) {
        wchar_t name[256] = L"";
        if (HWND window = GetForegroundWindow()) GetClassNameW(window, name, 256);
        std::printf("%ls\n", name);
        return 0;
    }
    if (argc != 3) return 2;
    HWND window = FindWindowW(argv[2], nullptr);
    if (!window) return 1;
    if (std::wcscmp(argv[1], L"minimise") == 0) {
        ShowWindowAsync(window, SW_MINIMIZE);
        return 0;
    }
    if (std::wcscmp(argv[1], L"shown") == 0) {
        std::printf("%s\n", !IsWindowVisible(window) ? "hidden" : IsIconic(window) ? "minimised" : "shown");
        return 0;
    }
    return 2;
}
