// Keyboard part of the Windows backend: synthesized events, scan codes, the
// asynchronous key state and the keyboard driver's key names.
#include "platform/platform.h"
#include "platform/scan_code_cache.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace platform {

// A plain import of user32's keybd_event: the bench times each send by
// wrapping the exe's import slot from outside (bench/wine_send_stamp.cpp).
void send_key_event(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags) { keybd_event(vk, scan, flags, 0); }

namespace {

// Static storage, constant-initialized and never destroyed: see
// scan_code_cache.h for why it exists and why it takes no lock.
constinit ScanCodeCache kept_scan_codes;

std::uint32_t ask_layout(std::uintptr_t layout, std::uint32_t vk) {
    // Asked of the layout the answer is kept for, even if the thread's
    // layout changed since it was read.
    return MapVirtualKeyExW(vk, MAPVK_VK_TO_VSC, reinterpret_cast<HKL>(layout));
}

}  // namespace

std::uint32_t scan_code_of(std::uint32_t vk) {
    // GetKeyboardLayout is cheap on any thread, unlike the first mapping query.
    return kept_scan_codes.scan_code_of(reinterpret_cast<std::uintptr_t>(GetKeyboardLayout(0)), vk, ask_layout);
}

bool is_key_down(std::int32_t code) {
    // The system answers 0 for codes outside 0..255.
    return GetAsyncKeyState(code) < 0;
}

// One keyboard backend: nothing to choose.
void choose_input(input_choice::Request /*request*/) {}

InputStatus input_status() { return {"Windows", "", "", true}; }

// GetAsyncKeyState can only be asked: the hotkey monitor keeps polling.
bool key_changes_signalled() { return false; }

std::uint64_t key_change_count() { return 0; }

std::int64_t key_heard_ns(std::int32_t /*code*/) { return 0; }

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
