#include "macro/key_injector.h"

#include "platform/platform.h"

namespace KeyInjector {
namespace {

constexpr std::uint16_t vk_return = 13;
constexpr std::uint8_t keypad_enter_scan = 0x1C;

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

void press_key(std::uint16_t code) { send(code, 0); }
void release_key(std::uint16_t code) { send(code, platform::key_event_up); }

}  // namespace KeyInjector
