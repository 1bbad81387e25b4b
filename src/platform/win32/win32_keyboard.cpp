// Keyboard part of the Windows backend: synthesized events, scan codes, the
// asynchronous key state and the keyboard driver's key names.
#include "platform/platform.h"

#ifdef HOOPWRIGHT_SEND_STAMPS
#include "win32_send_stamps.h"
#endif

#include <windows.h>

#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace platform {

void send_key_event(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags) {
#ifdef HOOPWRIGHT_SEND_STAMPS
    const std::int64_t before = send_stamp_now();
    keybd_event(vk, scan, flags, 0);
    record_send_stamp(vk, flags, before);
#else
    keybd_event(vk, scan, flags, 0);
#endif
}

// Under Wine a thread's first layout query sets up the window-system driver
// for that thread (~14 ms): a new release watcher paid it at the very moment
// it let go of the held key. A layout's mapping never changes, so answers are
// kept per layout (GetKeyboardLayout is cheap on any thread) and a key the
// monitor has already pressed costs the watcher no query.
std::uint32_t scan_code_of(std::uint32_t vk) {
    static std::mutex lock;
    static std::map<std::pair<HKL, std::uint32_t>, std::uint32_t> known;
    const std::pair key{GetKeyboardLayout(0), vk};
    {
        const std::lock_guard guard(lock);
        if (const auto found = known.find(key); found != known.end()) return found->second;
    }
    const std::uint32_t scan = MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
    const std::lock_guard guard(lock);
    known.emplace(key, scan);
    return scan;
}

bool is_key_down(std::int32_t code) {
    // The system answers 0 for codes outside 0..255.
    return GetAsyncKeyState(code) < 0;
}

// GetAsyncKeyState can only be asked: the hotkey monitor keeps polling.
bool key_changes_signalled() { return false; }

std::uint64_t key_change_count() { return 0; }

void wait_for_key_change(std::uint64_t /*seen*/, std::uint32_t ms, const std::atomic<bool>& /*keep_waiting*/) {
    sleep_ms(ms);
}

void wake_key_waiters() {}

std::string key_name_text(std::int32_t key_lparam) {
    // A failed call leaves the zeroed buffer empty.
    char buffer[32] = {};
    GetKeyNameTextA(key_lparam, buffer, sizeof buffer);
    return std::string(buffer, strnlen(buffer, sizeof buffer - 1));
}

}  // namespace platform
