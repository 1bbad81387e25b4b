// Windows virtual-key codes and the few rules about them that every layer
// shares. The configuration holds a code as 32 bits, whatever the file said;
// the key interfaces (the injector, the key names) take its low 16 bits, and a
// key event carries the low 8 of those.
#pragma once

#include <cstdint>

// A virtual-key code as the key interfaces take it.
using KeyCode = std::uint16_t;

// The one narrowing of a configured code, where it leaves the configuration
// for the injector or the key names. (Key-state reads take the configured
// code whole: one beyond 255 is never down, rather than some other key.)
constexpr KeyCode key_code_of(std::int32_t configured) { return static_cast<KeyCode>(configured); }

// What one key event carries, and what the injector's ledger is kept by.
constexpr std::uint8_t event_code_of(KeyCode code) { return static_cast<std::uint8_t>(code & 0xFF); }

// Left/right Shift, Ctrl and Alt (160..165) and their generic codes (16..18):
// the system reports the generic code down while either side is.
inline constexpr KeyCode first_sided_modifier = 160;
inline constexpr KeyCode last_sided_modifier = 165;

// The generic code of a left/right modifier; any other code itself.
constexpr KeyCode generic_of(KeyCode code) {
    return code >= first_sided_modifier && code <= last_sided_modifier
               ? static_cast<KeyCode>(16 + (code - first_sided_modifier) / 2)
               : code;
}

// True when a key down under one code reads down under the other: the same
// code, or a left/right modifier and its generic code, either way round.
// (Left and right of one modifier are not the same key.)
constexpr bool same_key(KeyCode a, KeyCode b) { return a == b || generic_of(a) == b || a == generic_of(b); }

static_assert(generic_of(160) == 16 && generic_of(161) == 16 && generic_of(163) == 17 && generic_of(165) == 18);
static_assert(same_key(163, 17) && same_key(17, 163) && !same_key(162, 163) && !same_key(16, 17));
