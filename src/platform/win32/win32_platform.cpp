// The rest of the Windows backend: precise sleeps, the configuration's place
// and the diagnostic stream. Threads are std::thread (../std_thread.cpp).
#include "platform/platform.h"
#include "platform/win32/win32_text.h"
#include "platform/precise_pause.h"
#include "platform/thread_name.h"

#include <windows.h>

#include <cstdio>
#include <string>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace platform {
namespace {

// The power-throttling request, declared here because older SDK headers
// lack it; SetProcessInformation itself exists only from Windows 8 on.
struct PowerThrottlingState {
    ULONG version;
    ULONG control_mask;
    ULONG state_mask;
};
constexpr int process_power_throttling = 4;            // ProcessPowerThrottling
constexpr ULONG throttling_execution_speed = 0x1;       // PROCESS_POWER_THROTTLING_EXECUTION_SPEED

// A process whose window is covered (the game has the screen) may otherwise
// have its timers coalesced and its threads slowed, stretching the 1 ms pass
// and the 50 ms taps. Opting out changes nothing system-wide. Only the
// execution-speed flag is named: it is the one Windows 10 knows (the
// timer-resolution flag of Windows 11 could get the whole request refused),
// and the program sets no timer resolution. Runs once per process.
void opt_out_of_power_throttling() {
    using SetProcessInformationFn = BOOL(WINAPI*)(HANDLE, int, LPVOID, DWORD);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (!kernel) return;
    auto set_information = reinterpret_cast<SetProcessInformationFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetProcessInformation")));
    if (!set_information) return;  // before Windows 8: no throttling to opt out of
    // Control mask: the flag we decide about; state mask 0: switched off.
    PowerThrottlingState state{1, throttling_execution_speed, 0};
    if (set_information(GetCurrentProcess(), process_power_throttling, &state, sizeof state)) return;
    // "Not implemented" (wine): such a system throttles nothing either.
    const DWORD error = GetLastError();
    if (error != ERROR_INVALID_FUNCTION) diagnostic_line("系统拒绝关闭节能限速（错误 " + std::to_string(error) + "）");
}

// One high-resolution timer per thread, closed when the thread ends; null
// where the system has none (before Windows 10 1803), and Sleep is used.
class ThreadTimer {
public:
    ThreadTimer()
        : handle_(CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                         TIMER_ALL_ACCESS)) {}
    ~ThreadTimer() {
        if (handle_) CloseHandle(handle_);
    }
    ThreadTimer(const ThreadTimer&) = delete;
    ThreadTimer& operator=(const ThreadTimer&) = delete;

    bool wait(std::uint32_t ms) { return wait_100ns(static_cast<LONGLONG>(ms) * 10000); }

    bool wait_100ns(LONGLONG duration) {
        if (!handle_) return false;
        LARGE_INTEGER due;
        due.QuadPart = -duration;  // negative: relative
        if (!SetWaitableTimer(handle_, &due, 0, nullptr, nullptr, FALSE)) return false;
        return WaitForSingleObject(handle_, INFINITE) == WAIT_OBJECT_0;
    }

private:
    HANDLE handle_;
};

void opt_out_once() {
    static const bool opted_out = (opt_out_of_power_throttling(), true);
    (void)opted_out;
}

LONGLONG counter_frequency() {
    static const LONGLONG frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    return frequency;
}

LONGLONG performance_counter() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

ThreadTimer& thread_timer() {
    thread_local ThreadTimer timer;
    return timer;
}

}  // namespace

void sleep_ms(std::uint32_t ms) {
    opt_out_once();
    if (ms == 0) {
        Sleep(0);
        return;
    }
    if (!thread_timer().wait(ms)) Sleep(ms);
}

std::int64_t precise_now_ns() {
    const LONGLONG per_second = counter_frequency();
    const LONGLONG now = performance_counter();
    // In two parts, so the product cannot overflow.
    return (now / per_second) * 1'000'000'000 + (now % per_second) * 1'000'000'000 / per_second;
}

// The shared pause (precise_pause.h) over the thread's high-resolution timer.
void pause_precise_until(std::int64_t deadline_ns) {
    opt_out_once();
    pause_until(
        deadline_ns, precise_now_ns,
        [](std::int64_t wake_ns) {
            const std::int64_t ahead_100ns = (wake_ns - precise_now_ns()) / 100;
            if (ahead_100ns <= 0) return;
            // Without the high-resolution timer (before Windows 10 1803):
            // Sleep's whole milliseconds, rounded down, which may still end a
            // tick late.
            if (!thread_timer().wait_100ns(ahead_100ns) && ahead_100ns >= 10000) {
                Sleep(static_cast<DWORD>(ahead_100ns / 10000));
            }
        },
        // Keep the CPU to the deadline: yielding it (SwitchToThread) to a busy
        // thread of equal priority ends the pause a scheduler slice late
        // (bench/studies/pause/pause.md, "What the program takes from these runs").
        [] { YieldProcessor(); });
}

// Priority 15 in a normal process: Windows runs the thread the moment its
// timer is due, ahead of every thread of a normal game (at most 10 there);
// no administrator rights needed. It runs for microseconds a pass, at most
// a 1 ms spin, so the game loses no time to it.
bool make_current_thread_time_critical() {
    return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) != FALSE;
}

void name_current_thread(const std::string& name) {
    // SetThreadDescription exists from Windows 10 1607 on; debuggers show it.
    using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    auto describe = kernel ? reinterpret_cast<SetThreadDescriptionFn>(
                                 reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")))
                           : nullptr;
    if (!describe) return;
    const std::wstring wide(name.begin(), name.end());  // the names are ASCII
    describe(GetCurrentThread(), wide.c_str());
}

// The performance counter: GetTickCount64 moves in 15.6 ms steps.
std::int64_t now_ms() { return precise_now_ns() / 1'000'000; }

std::string config_directory() { return "C:\\TALMERIX"; }

void diagnostic_line(std::string_view utf8_text) {
    // UTF-8 -> UTF-16 -> code page 936 (GBK), the console encoding the lines
    // are meant for.
    std::string gbk;
    if (!utf8_text.empty()) {
        const std::wstring wide = win32_text::wide_from_utf8(utf8_text);
        const int wide_len = static_cast<int>(wide.size());
        const int gbk_len = WideCharToMultiByte(936, 0, wide.data(), wide_len, nullptr, 0, nullptr, nullptr);
        gbk.resize(static_cast<std::size_t>(gbk_len));
        WideCharToMultiByte(936, 0, wide.data(), wide_len, gbk.data(), gbk_len, nullptr, nullptr);
    }
    std::fwrite(gbk.data(), 1, gbk.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace platform
