#include "macro/key_injector.h"

#include "platform/platform.h"

#include <array>
#include <atomic>

namespace KeyInjector {
namespace {

constexpr KeyCode vk_return = 13;
constexpr std::uint8_t keypad_enter_scan = 0x1C;

std::array<std::atomic<bool>, 256> ledger{};

void send(KeyCode code, std::uint32_t flags) {
    std::uint8_t scan = 0;
    if (code == vk_return) {
        scan = keypad_enter_scan;
        flags |= platform::key_event_extended;
    } else {
        scan = static_cast<std::uint8_t>(platform::scan_code_of(code) & 0xFF);
    }
    platform::send_key_event(event_code_of(code), scan, flags);
}

}  // namespace

void press_key(KeyCode code) {
    ledger[event_code_of(code)] = true;
    send(code, 0);
}

void release_key(KeyCode code) {
    send(code, platform::key_event_up);
    ledger[event_code_of(code)] = false;
}

bool is_held(KeyCode code) {
    if (code >= ledger.size()) return false;
    // The code itself, its generic code, or a side whose generic code it is
    // (same_key, with only the codes that can match looked at: the capture
    // asks twice for every key in every pass).
    if (ledger[code] || ledger[generic_of(code)]) return true;
    for (KeyCode side = first_sided_modifier; side <= last_sided_modifier; ++side) {
        if (ledger[side] && same_key(code, side)) return true;
    }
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
