// The one place that synthesizes keyboard input, and the ledger of the keys
// it holds down. Any thread.
#pragma once

#include "platform/key_codes.h"

#include <cstdint>
#include <vector>

namespace KeyInjector {

// One key-down / key-up event for the virtual-key code. Enter (13) is sent as
// the keypad Enter (scan 0x1C, extended); every other key with its translated
// scan code and no extended flag. The event carries the low 8 bits.
void press_key(KeyCode code);
void release_key(KeyCode code);

// The ledger: a code is in it from just before its key-down is sent until
// just after its key-up is sent (by the code the event carries). So a key the
// system reads down because the tool pressed it is always in it: true for a
// held code and for any code that is the same key (same_key: a left/right
// modifier and its generic code, either way round). Codes beyond 255: false.
bool is_held(KeyCode code);
std::vector<std::uint8_t> held_keys();

// The last resort at exit: a key-up for every key still in the ledger, in
// code order, whatever path pressed it.
void release_all();

}  // namespace KeyInjector
