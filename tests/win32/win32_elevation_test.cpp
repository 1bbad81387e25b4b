// The integrity-level query against the real system. Under wine every
// process of the prefix runs at the same level, so a window of another
// process reads "not higher" and one of ours "unknown". On a Windows desktop
// the elevated case can be checked by hand (see the last test).
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/platform.h"

namespace {

using Level = platform::ForegroundLevel;

std::wstring helper_path() {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, n);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"foreground_window.exe";
}

// Waits (bounded) until a top-level window of this title exists.
HWND wait_for_window(const wchar_t* title) {
    for (int i = 0; i < 500; ++i) {
        if (HWND window = FindWindowW(nullptr, title)) return window;
        Sleep(10);
    }
    return nullptr;
}

// Brings a window to the front (bounded); true when it got there.
bool bring_to_front(HWND window) {
    for (int i = 0; i < 200; ++i) {
        SetForegroundWindow(window);
        if (GetForegroundWindow() == window) return true;
        Sleep(10);
    }
    return false;
}

LRESULT CALLBACK plain_window_proc(HWND window, UINT message, WPARAM w, LPARAM l) {
    return DefWindowProcW(window, message, w, l);
}

TEST(Win32Elevation, AnotherProcessOfTheSameLevelIsNotHigher) {
    const wchar_t* title = L"hw elevation test window";
    std::wstring command = L"\"" + helper_path() + L"\" \"" + title + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &process))
        << GetLastError();
    HWND window = wait_for_window(title);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(bring_to_front(window));
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    EXPECT_EQ(owner, process.dwProcessId);

    // With it, the program's name as the game filter names it.
    const platform::ForegroundElevation front = platform::foreground_elevation();
    EXPECT_EQ(front.level, Level::not_higher);
    EXPECT_EQ(front.program, "foreground_window.exe");

    PostMessageW(window, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process.hProcess, 5000) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

TEST(Win32Elevation, OurOwnWindowInFrontIsUnknown) {
    // The user looking at the panel: the watch keeps its last answer.
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = plain_window_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"hw_own_window";
    RegisterClassW(&window_class);
    HWND window = CreateWindowExW(0, window_class.lpszClassName, L"hw own window", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                  60, 60, 300, 200, nullptr, nullptr, window_class.hInstance, nullptr);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(bring_to_front(window));

    const platform::ForegroundElevation front = platform::foreground_elevation();
    EXPECT_EQ(front.level, Level::unknown);
    EXPECT_EQ(front.program, "");

    DestroyWindow(window);
    UnregisterClassW(window_class.lpszClassName, window_class.hInstance);
}

// On a Windows desktop: start any program with a window "as administrator",
// set HOOPWRIGHT_ELEVATED_WINDOW to that window's exact title and run this
// test from a normal (not elevated) prompt. Skipped when the variable is unset
// (as under wine, which has no integrity levels to tell apart).
TEST(Win32Elevation, ElevatedWindowInFrontIsHigher) {
    const wchar_t* title = _wgetenv(L"HOOPWRIGHT_ELEVATED_WINDOW");
    if (!title || !*title) GTEST_SKIP() << "set HOOPWRIGHT_ELEVATED_WINDOW to the title of an elevated window";
    HWND window = FindWindowW(nullptr, title);
    ASSERT_NE(window, nullptr) << "no window with that title";
    ASSERT_TRUE(bring_to_front(window));
    const platform::ForegroundElevation front = platform::foreground_elevation();
    EXPECT_EQ(front.level, Level::higher);
    // Named when the system lets us read it, as the game filter would.
    if (!front.program.empty()) {
        EXPECT_EQ(front.program.find('\\'), std::string::npos) << front.program;
    }
}

}  // namespace
