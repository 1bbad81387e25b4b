// wine_release_probe: where the time from the shortcut's release to the held
// key's release goes under Wine. One process plays the program's part the
// way the program does it (a monitor thread polling GetAsyncKeyState every
// 1 ms on a high-resolution timer; per press, a new watcher thread polling
// a flag every 10 ms, which then sends the key-up with keybd_event) and has
// a low-level keyboard hook thread as the witness; all times are
// QueryPerformanceCounter. Another process (bench_wine_key_driver) presses
// the key.
//
//   wine_release_probe VK SECONDS MODE   MODE: fresh | known | warm | queue | kept
//     fresh: the watcher asks the layout for the key's scan code, then sends
//            its key-up (as the program did before it kept scan codes)
//     known: the scan code was asked for on the monitor's thread; the
//            watcher's only input call is its key-up (as the program now)
//     warm:  the watcher makes one GetAsyncKeyState call when it starts
//     queue: the watcher makes its message queue when it starts (PeekMessage)
//     kept:  one watcher thread for all presses, made at the start
//     calls: the watcher times a few other user32 calls when it starts
//            (stderr), none of which takes the first key event's delay
//
// Prints one line per press, ms:
//   seen_up: hook(VK up) → monitor reads it up
//   to_watcher: monitor clears the flag → watcher sees it (its poll)
//   send: the watcher's keybd_event call itself
//   to_hook: keybd_event returns → hook sees the key-up
//   total: hook(VK up) → hook(key-up sent by the watcher)
#include <windows.h>

#include "user_input.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <thread>
#include <vector>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace {

constexpr WORD vk_held = 'X';

using user_input::now_ms;

void sleep_ms(HANDLE timer, DWORD ms) {
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(ms) * 10000;
    SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE);
    WaitForSingleObject(timer, INFINITE);
}

HANDLE new_timer() {
    return CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
}

WORD watched_vk = 'R';
std::atomic<double> hook_watched_up{0}, hook_held_up{0};

LRESULT CALLBACK on_key(int code, WPARAM message, LPARAM data) {
    if (code == HC_ACTION) {
        const double t = now_ms();
        const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
        const bool up = message == WM_KEYUP || message == WM_SYSKEYUP;
        if (up && key->vkCode == watched_vk) hook_watched_up = t;
        if (up && key->vkCode == vk_held) hook_held_up = t;
    }
    return CallNextHookEx(nullptr, code, message, data);
}

struct Press {
    double monitor_cleared = 0, watcher_saw = 0, send_begin = 0, send_end = 0;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: wine_release_probe VK SECONDS fresh|known|warm|queue|kept|calls\n");
        return 2;
    }
    watched_vk = static_cast<WORD>(std::wcstoul(argv[1], nullptr, 10));
    const double seconds = std::wcstod(argv[2], nullptr);
    const bool warm = std::wcscmp(argv[3], L"warm") == 0;
    const bool queue = std::wcscmp(argv[3], L"queue") == 0;
    const bool kept = std::wcscmp(argv[3], L"kept") == 0;
    const bool calls = std::wcscmp(argv[3], L"calls") == 0;
    const bool known = std::wcscmp(argv[3], L"known") == 0;
    // Under Wine a thread's first layout query sets up the window-system
    // driver for that thread: the cost "fresh" shows and "known" avoids.
    const BYTE known_scan = static_cast<BYTE>(MapVirtualKeyW(vk_held, MAPVK_VK_TO_VSC));

    DWORD hook_thread_id = 0;
    std::thread hook_thread([&] {
        hook_thread_id = GetCurrentThreadId();
        HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, on_key, GetModuleHandleW(nullptr), 0);
        if (!hook) std::exit(3);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        }
        UnhookWindowsHookEx(hook);
    });
    std::fprintf(stderr, "ready\n");

    HANDLE timer = new_timer();
    std::atomic<bool> held{false};
    std::vector<Press> presses;
    std::vector<double> seen_up;
    std::thread watcher;
    Press current;
    std::atomic<int> released{0};  // kept mode: presses the watcher has let go of
    std::atomic<bool> quit{false};
    auto let_go = [&current, known, known_scan] {
        current.watcher_saw = now_ms();
        current.send_begin = now_ms();
        const BYTE scan = known ? known_scan : static_cast<BYTE>(MapVirtualKeyW(vk_held, MAPVK_VK_TO_VSC));
        keybd_event(vk_held, scan, KEYEVENTF_KEYUP, 0);
        current.send_end = now_ms();
    };
    if (kept) {
        watcher = std::thread([&] {
            HANDLE t = new_timer();
            while (!quit) {
                while (!held && !quit) sleep_ms(t, 10);
                while (held) sleep_ms(t, 10);
                if (quit) break;
                let_go();
                ++released;
            }
            CloseHandle(t);
        });
    }
    const double end = now_ms() + seconds * 1000.0;
    while (now_ms() < end) {
        const bool down = GetAsyncKeyState(watched_vk) < 0;
        if (down && !held) {
            if (!kept && watcher.joinable()) watcher.join();
            current = Press{};
            held = true;
            if (!kept) {
                watcher = std::thread([&held, &let_go, warm, queue, calls] {
                    HANDLE t = new_timer();
                    if (warm) GetAsyncKeyState(0);
                    if (queue) {
                        MSG msg;
                        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
                    }
                    if (calls) {
                        double t0 = now_ms();
                        GetKeyboardLayout(0);
                        double t1 = now_ms();
                        GetForegroundWindow();
                        double t2 = now_ms();
                        GetDesktopWindow();
                        double t3 = now_ms();
                        GetQueueStatus(QS_ALLINPUT);
                        double t4 = now_ms();
                        LASTINPUTINFO info{sizeof info, 0};
                        GetLastInputInfo(&info);
                        double t5 = now_ms();
                        GetKeyState(0);
                        double t6 = now_ms();
                        std::fprintf(stderr, "layout %.2f fg %.2f desktop %.2f queue %.2f lastinput %.2f keystate %.2f\n",
                                     t1 - t0, t2 - t1, t3 - t2, t4 - t3, t5 - t4, t6 - t5);
                    }
                    while (held.load()) sleep_ms(t, 10);
                    let_go();
                    CloseHandle(t);
                });
            }
        } else if (!down && held) {
            current.monitor_cleared = now_ms();
            seen_up.push_back(current.monitor_cleared - hook_watched_up.load());
            const int before = released.load();
            held = false;
            if (kept) {
                while (released.load() == before) Sleep(1);
            } else {
                watcher.join();
            }
            presses.push_back(current);
            Sleep(60);  // the hook's record of the key-up has long arrived
            const Press& p = presses.back();
            std::printf("seen_up %.2f to_watcher %.2f send %.2f to_hook %.2f total %.2f\n", seen_up.back(),
                        p.watcher_saw - p.monitor_cleared, p.send_end - p.send_begin, hook_held_up.load() - p.send_end,
                        hook_held_up.load() - hook_watched_up.load());
            std::fflush(stdout);
        }
        sleep_ms(timer, 1);
    }
    quit = true;
    held = false;
    if (watcher.joinable()) watcher.join();
    PostThreadMessageW(hook_thread_id, WM_QUIT, 0, 0);
    hook_thread.join();
    return 0;
}
