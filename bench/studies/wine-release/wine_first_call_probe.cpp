// wine_first_call_probe: which call makes a new thread's first key-up slow
// under Wine. For each candidate, 15 new threads in turn each make that call
// once ("first call"), wait 30 ms, then send a key-up of X twice with a scan
// code known beforehand (no layout query in the send). Prints one line per
// candidate, ms (medians over the threads; QueryPerformanceCounter):
//   call: the candidate call itself on a new thread
//   send: the thread's first keybd_event afterwards, then its second
//
//   wine_first_call_probe [hook]   hook: a low-level keyboard hook is installed
//                                  in this process first (Wine runs it before
//                                  SendInput returns)
#include <windows.h>

#include "user_input.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr BYTE scan_x = 0x2D;

using user_input::now_ms;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

LRESULT CALLBACK pass_on(int code, WPARAM message, LPARAM data) { return CallNextHookEx(nullptr, code, message, data); }

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc > 1 && std::wcscmp(argv[1], L"hook") == 0) {
        std::thread([] {
            SetWindowsHookExW(WH_KEYBOARD_LL, pass_on, GetModuleHandleW(nullptr), 0);
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            }
        }).detach();
        Sleep(300);
    }
    const HKL main_layout = GetKeyboardLayout(0);
    const std::vector<std::pair<const char*, std::function<void()>>> candidates = {
        {"nothing", [] {}},
        {"GetKeyboardLayout", [] { GetKeyboardLayout(0); }},
        {"GetAsyncKeyState", [] { GetAsyncKeyState('X'); }},
        {"PeekMessageW", [] {
             MSG msg;
             PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
         }},
        {"MsgWaitForMultipleObjectsEx", [] { MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, 0); }},
        {"MapVirtualKeyW", [] { MapVirtualKeyW('X', MAPVK_VK_TO_VSC); }},
        {"MapVirtualKeyExW (main thread's layout)", [main_layout] { MapVirtualKeyExW('X', MAPVK_VK_TO_VSC, main_layout); }},
        {"GetKeyNameTextW", [] {
             wchar_t name[32];
             GetKeyNameTextW(scan_x << 16, name, 32);
         }},
    };
    for (const auto& candidate : candidates) {
        const std::function<void()>& call = candidate.second;
        std::vector<double> call_ms, first_ms, second_ms;
        bool same_layout = true;
        for (int i = 0; i < 15; ++i) {
            std::thread([&] {
                same_layout = same_layout && GetKeyboardLayout(0) == main_layout;
                const double t0 = now_ms();
                call();
                call_ms.push_back(now_ms() - t0);
                Sleep(30);
                const double t1 = now_ms();
                keybd_event('X', scan_x, KEYEVENTF_KEYUP, 0);
                const double t2 = now_ms();
                keybd_event('X', scan_x, KEYEVENTF_KEYUP, 0);
                second_ms.push_back(now_ms() - t2);
                first_ms.push_back(t2 - t1);
            }).join();
            Sleep(20);
        }
        std::printf("%s: call %.2f, first send %.2f, second send %.2f%s\n", candidate.first, median(call_ms), median(first_ms),
                    median(second_ms), same_layout ? "" : " (a new thread's layout differed)");
    }
    return 0;
}
