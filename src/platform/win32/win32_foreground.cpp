// The foreground program on Windows: the file name of the process image
// behind GetForegroundWindow, looked at every 50 ms by the foreground cache's
// thread (../foreground_cache.h), so readers only copy a cached name. Also
// the picker's list of programs with visible windows (EnumWindows).
#include "platform/foreground_cache.h"
#include "platform/platform.h"
#include "win32_process_name.h"

#include <windows.h>

#include <cstdint>
#include <optional>
#include <set>

namespace win32_foreground {
namespace {

constexpr DWORD refresh_ms = 50;

// The program of the window's process; empty when the process cannot be
// opened (another user's or a protected one).
std::string program_of_window(HWND window) {
    if (!window) return {};
    DWORD process_id = 0;
    GetWindowThreadProcessId(window, &process_id);
    if (process_id == 0) return {};
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
    if (!process) return {};
    std::string name = win32_process_name::of_process(process);
    CloseHandle(process);
    return name;
}

// GetForegroundWindow every 50 ms; the process behind it only when the
// window changed.
class ForegroundWindows final : public platform::ForegroundSource {
public:
    std::optional<Look> look() override {
        HWND window = GetForegroundWindow();
        if (window == last_window_ && window != nullptr) return std::nullopt;
        last_window_ = window;
        return Look{id_of(window), program_of_window(window)};
    }

    bool wait_for_change() override {
        Sleep(refresh_ms);
        return true;
    }

    std::optional<platform::WindowId> window_in_front() override { return id_of(GetForegroundWindow()); }

private:
    static platform::WindowId id_of(HWND window) { return reinterpret_cast<std::uintptr_t>(window); }

    HWND last_window_ = nullptr;  // the looking thread's own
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

ForegroundSource* open_foreground_source() {
    return new win32_foreground::ForegroundWindows();  // kept to the process's end
}

std::vector<std::string> visible_programs() {
    std::set<std::string> names;
    EnumWindows(win32_foreground::collect, reinterpret_cast<LPARAM>(&names));
    return {names.begin(), names.end()};
}

}  // namespace platform
