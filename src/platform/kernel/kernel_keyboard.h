// The kernel backend's keyboard half of the seam: keys read from the
// keyboards' evdev devices (EvdevKeyboards), sent through one uinput
// virtual keyboard (UinputKeyboard), Windows codes turned into Linux ones
// by linux_key_map. Reaches every desktop: X11, Wayland compositors,
// gamescope.
#pragma once

#include "platform/kernel/evdev_keyboards.h"
#include "platform/kernel/uinput_keyboard.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace kernel_input {

class KernelKeyboard {
public:
    // Makes the virtual keyboard, then starts reading every other keyboard.
    // False with `why` (English) when either fails; nothing is left made.
    bool open(std::string& why);

    void send(std::uint8_t vk, std::uint32_t flags);
    bool down(std::int32_t code) const;
    std::uint64_t changes() const { return readers_.changes(); }
    std::int64_t heard(std::int32_t code) const;
    void wait_for_change(std::uint64_t seen, std::uint32_t ms, const std::atomic<bool>& keep_waiting) {
        readers_.wait_for_change(seen, ms, keep_waiting);
    }
    void wake_waiters() { readers_.wake_waiters(); }

    const EvdevKeyboards& readers() const { return readers_; }
    const UinputKeyboard& device() const { return device_; }

private:
    UinputKeyboard device_;
    EvdevKeyboards readers_;
    // Keys down on the virtual keyboard, by Linux code: a key the program
    // holds reads down, as the other backends report their own sends.
    std::array<std::atomic<bool>, 256> sent_down_{};
};

}  // namespace kernel_input
