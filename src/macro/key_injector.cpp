#include "macro/key_injector.h"

#include "platform/platform.h"

#include <array>
#include <atomic>

namespace KeyInjector {
namespace {

constexpr std::uint16_t vk_return = 13;
constexpr std::uint8_t keypad_enter_scan = 0x1C;

std::array<std::atomic<bool>, 256> ledger{};

void send(std::uint16_t code, std::uint32_t flags) {
    std::uint8_t scan = 0;
    if (code == vk_return) {
        scan = keypad_enter_scan;
        flags |= platform::key_event_extended;
    } else {
        scan = static_cast<std::uint8_t>(platform::scan_code_of(code) & 0xFF);
    }
    platform::send_key_event(static_cast<std::uint8_t>(code & 0xFF), scan, flags);
}

}  // namespace

void press_key(std::uint16_t code) {
    ledger[code & 0xFF] = true;
    send(code, 0);
}

void release_key(std::uint16_t code) {
    send(code, platform::key_event_up);
    ledger[code & 0xFF] = false;
}

bool is_held(std::int32_t code) {
    if (code < 0 || code > 255) return false;
    if (ledger[static_cast<std::size_t>(code)]) return true;
    // Left/right Shift, Ctrl, Alt (160..165) read down with their generic key.
    if (code >= 160 && code <= 165) return ledger[static_cast<std::size_t>(16 + (code - 160) / 2)];
    return false;
}

std::vector<std::uint8_t> held_keys() {
    std::vector<std::uint8_t> held;
    for (std::size_t code = 0; code < ledger.size(); ++code) {
        if (ledger[code]) held.push_back(static_cast<std::uint8_t>(code));
    }
    return held;
}

void release_all() {
    for (const std::uint8_t code : held_keys()) release_key(code);
}

}  // namespace KeyInjector
