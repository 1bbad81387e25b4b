#include "platform/kernel/kernel_keyboard.h"

#include "platform/kernel/linux_key_map.h"
#include "platform/platform.h"

#include <algorithm>

namespace kernel_input {

bool KernelKeyboard::open(std::string& why) {
    if (!device_.open(why)) return false;
    if (!readers_.start(device_.devnode(), UinputKeyboard::own_phys(), why)) {
        device_.close();
        return false;
    }
    return true;
}

void KernelKeyboard::send(std::uint8_t vk, std::uint32_t flags) {
    const bool press = !(flags & platform::key_event_up);
    const std::uint16_t key = linux_key_map::send_code_of(vk, flags & platform::key_event_extended);
    if (key == 0 || key >= sent_down_.size()) return;
    // The table first, so a read right after the send agrees with it.
    sent_down_[key].store(press, std::memory_order_relaxed);
    device_.send(key, press);
}

bool KernelKeyboard::down(std::int32_t code) const {
    if (code < 0 || code > 255) return false;
    const auto [first, second] = linux_key_map::read_codes_of(static_cast<std::uint32_t>(code));
    const auto held = [&](std::uint16_t key) {
        return key != 0 && key < sent_down_.size() &&
               (readers_.down(key) || sent_down_[key].load(std::memory_order_relaxed));
    };
    return held(first) || held(second);
}

std::int64_t KernelKeyboard::heard(std::int32_t code) const {
    if (code < 0 || code > 255) return 0;
    const auto [first, second] = linux_key_map::read_codes_of(static_cast<std::uint32_t>(code));
    return std::max(first ? readers_.heard(first) : 0, second ? readers_.heard(second) : 0);
}

}  // namespace kernel_input
