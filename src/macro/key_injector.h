// The one place that synthesizes keyboard input, and the ledger of the keys
// it holds down. Any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace KeyInjector {

// One key-down / key-up event for the virtual-key code. Enter (13) is sent as
// the keypad Enter (scan 0x1C, extended); every other key with its translated
// scan code and no extended flag. The event carries the low 8 bits.
void press_key(std::uint16_t code);
void release_key(std::uint16_t code);

// The ledger: a code is in it from just before its key-down is sent until
// just after its key-up is sent (by code's low 8 bits, as the events carry).
// So a key the system reads down because the tool pressed it is always in it.
// A left/right modifier code (160..165) counts as held while its generic code
// (16..18) is, as the system reports both down for it.
bool is_held(std::int32_t code);
std::vector<std::uint8_t> held_keys();

// The last resort at exit: a key-up for every key still in the ledger, in
// code order, whatever path pressed it.
void release_all();

}  // namespace KeyInjector
