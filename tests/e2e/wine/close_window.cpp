// close_window <class>: posts WM_CLOSE to the top-level window of that class,
// as the close box does. Exit 0 when one was found, 1 otherwise.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    HWND window = FindWindowW(argv[1], nullptr);
    return window && PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
}
