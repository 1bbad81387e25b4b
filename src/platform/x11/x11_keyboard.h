// The X11 keyboard: key events injected with XTest and a global key-state
// table kept from XInput2 raw events. Implements the keyboard half of the
// platform seam (send_key_event, is_key_down, scan_code_of, key_name_text);
// hw_posix supplies the rest.
#pragma once

#include <cstdint>

namespace x11_keyboard {

// The X keysym a virtual-key code is injected as (Enter with the extended
// flag is the keypad Enter, as on Windows), and the second keysym whose key
// also makes the code read as down (the right-hand Shift/Ctrl/Alt for the
// generic 16/17/18, keypad Enter for 13). 0 when there is none.
unsigned long keysym_of(std::uint8_t vk, bool extended);
unsigned long second_keysym_of(std::uint8_t vk);

// True when the X display could be opened and the key-state table runs.
// Opens the connections on first use; later calls are cheap.
bool available();

}  // namespace x11_keyboard
