// The foreground program on Windows: the file name of the process image
// behind GetForegroundWindow, looked up by a thread of its own at most every
// 50 ms, so readers only copy a cached name. Also the picker's list of
// programs with visible windows (EnumWindows).
#include "platform/platform.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

namespace win32_foreground {
namespace {

constexpr DWORD refresh_ms = 50;

std::string utf8_of(const wchar_t* text, int length) {
    if (length <= 0) return {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), bytes, nullptr, nullptr);
    return out;
}

// "C:\Games\Game.exe" → "Game.exe" (UTF-8); empty when the process cannot be
// opened (another user's or a protected one).
std::string program_of_window(HWND window) {
    if (!window) return {};
    DWORD process_id = 0;
    GetWindowThreadProcessId(window, &process_id);
    if (process_id == 0) return {};
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
    if (!process) return {};
    wchar_t path[MAX_PATH * 2];
    DWORD length = MAX_PATH * 2;
    const BOOL ok = QueryFullProcessImageNameW(process, 0, path, &length);
    CloseHandle(process);
    if (!ok) return {};
    const wchar_t* start = path;
    for (DWORD i = 0; i < length; ++i) {
        if (path[i] == L'\\' || path[i] == L'/') start = path + i + 1;
    }
    return utf8_of(start, static_cast<int>(path + length - start));
}

class Watcher {
public:
    static Watcher& instance() {
        static Watcher* watcher = [] {
            auto* w = new Watcher();  // lives until the process ends, with its thread
            w->update();
            std::thread([w] { w->run(); }).detach();
            return w;
        }();
        return *watcher;
    }

    std::string program() {
        const std::lock_guard lock(mutex_);
        return program_;
    }

    void set_listener(std::function<void()> listener) {
        const std::lock_guard lock(listener_mutex_);
        listener_ = std::move(listener);
    }

    // The window in front is the one the cached program (and the listener's
    // last call) was worked out for.
    bool is_current() { return GetForegroundWindow() == settled_window_.load(); }

private:
    void run() {
        for (;;) {
            Sleep(refresh_ms);
            update();
        }
    }

    void update() {
        // The same window still in front: the same program; no process lookup.
        HWND window = GetForegroundWindow();
        if (window == last_window_ && window != nullptr) return;
        last_window_ = window;
        std::string name = program_of_window(window);
        bool changed = false;
        {
            const std::lock_guard lock(mutex_);
            changed = name != program_;
            program_ = std::move(name);
        }
        if (changed) {
            const std::lock_guard lock(listener_mutex_);
            if (listener_) listener_();
        }
        settled_window_ = window;  // after the listener: readers of is_current see its work
    }

    HWND last_window_ = nullptr;  // the watcher thread's own (and the first update's)
    std::atomic<HWND> settled_window_{nullptr};
    std::mutex mutex_;           // guards program_
    std::string program_;
    std::mutex listener_mutex_;  // guards listener_; held while it runs
    std::function<void()> listener_;
};

BOOL CALLBACK collect(HWND window, LPARAM context) {
    auto* names = reinterpret_cast<std::set<std::string>*>(context);
    // Top-level application windows the user can see: no owner, no tool windows.
    if (!IsWindowVisible(window) || GetWindow(window, GW_OWNER) != nullptr) return TRUE;
    if (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) return TRUE;
    DWORD process_id = 0;
    GetWindowThreadProcessId(window, &process_id);
    if (process_id == GetCurrentProcessId()) return TRUE;  // not a choice: this program itself
    std::string name = program_of_window(window);
    if (!name.empty()) names->insert(std::move(name));
    return TRUE;
}

}  // namespace
}  // namespace win32_foreground

namespace platform {

std::string foreground_program() { return win32_foreground::Watcher::instance().program(); }

bool foreground_is_current() { return win32_foreground::Watcher::instance().is_current(); }

void watch_foreground(std::function<void()> listener) {
    win32_foreground::Watcher::instance().set_listener(listener);
    if (listener) listener();
}

std::vector<std::string> visible_programs() {
    std::set<std::string> names;
    EnumWindows(win32_foreground::collect, reinterpret_cast<LPARAM>(&names));
    return {names.begin(), names.end()};
}

}  // namespace platform
