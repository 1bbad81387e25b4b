// The one place that synthesizes keyboard input. Stateless; any thread.
#pragma once

#include <cstdint>

namespace KeyInjector {

// One key-down / key-up event for the virtual-key code. Enter (13) is sent as
// the keypad Enter (scan 0x1C, extended); every other key with its translated
// scan code and no extended flag. The event carries the low 8 bits.
void press_key(std::uint16_t code);
void release_key(std::uint16_t code);

}  // namespace KeyInjector
