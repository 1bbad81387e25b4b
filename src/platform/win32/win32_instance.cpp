// One instance at a time on Windows: a named mutex in the session's own
// namespace, owned by the main thread of the instance that runs. Ownership,
// not the name's existence, decides: a mutex whose owner has ended is
// abandoned and the next start takes it, and a handle that an ending
// instance has not closed yet blocks nobody.
#include "platform/platform.h"
#include "platform/win32/win32_text.h"
#include "platform/window_identity.h"
#include "win32_instance.h"

#include <windows.h>

#include <string>

namespace platform {
namespace {

// The mutex this process owns, open until the process ends.
HANDLE held_mutex = nullptr;

using win32_text::wide_from_utf8;

}  // namespace

InstanceClaim claim_single_instance(std::string& why) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, window_identity::instance_mutex);
    if (!mutex) {
        const DWORD error = GetLastError();
        // An instance with higher rights (run as administrator) made it.
        if (error == ERROR_ACCESS_DENIED) return InstanceClaim::taken;
        why = "CreateMutexW failed, error " + std::to_string(error);
        return InstanceClaim::unavailable;
    }
    switch (WaitForSingleObject(mutex, 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:  // its last owner ended without letting go
        held_mutex = mutex;
        return InstanceClaim::held;
    case WAIT_TIMEOUT:
        CloseHandle(mutex);
        return InstanceClaim::taken;
    default:
        why = "WaitForSingleObject failed, error " + std::to_string(GetLastError());
        CloseHandle(mutex);
        return InstanceClaim::unavailable;
    }
}

bool running_instance_has_window() { return FindWindowW(window_identity::window_class, nullptr) != nullptr; }

bool bring_running_instance_to_front() {
    HWND window = FindWindowW(window_identity::window_class, nullptr);
    if (!window) return false;
    // The user has just started this process (or dismissed its message
    // box): it may set the foreground, and hands that right to the running
    // copy too, whose window then comes in front of the program that was
    // (the foreground lock keeps a process that has not been asked out).
    DWORD running_pid = 0;
    GetWindowThreadProcessId(window, &running_pid);
    if (running_pid != 0) AllowSetForegroundWindow(running_pid);
    // Hidden to the notification area it is shown again.
    if (!IsWindowVisible(window)) ShowWindow(window, SW_SHOW);
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    BringWindowToTop(window);
    SetForegroundWindow(window);
    return true;
}

void show_notice(const std::string& utf8_text) {
    // A GUI-subsystem program has no console for the diagnostic line.
    MessageBoxW(nullptr, wide_from_utf8(utf8_text).c_str(), window_identity::message_caption, MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
}

namespace win32_instance {

// Both on the thread that claimed the mark (the main thread, which is also
// the GUI thread that asks for the restart): a mutex belongs to a thread.
void hand_over() {
    if (held_mutex) ReleaseMutex(held_mutex);
}

void take_back() {
    if (held_mutex) WaitForSingleObject(held_mutex, 0);
}

}  // namespace win32_instance
}  // namespace platform
