// Windows virtual-key codes → the Linux input layer's key codes (KEY_*), for
// the kernel backend: the settings keep Windows codes, the kernel's devices
// speak these. The main block follows the US layout's scan codes, which the
// Linux codes 1..88 equal; the keys Windows marks extended, and the rest,
// are a table of their own.
#pragma once

#include <cstdint>

namespace linux_key_map {

// The key a send of `vk` presses: 0 when it maps to none. Enter sent with
// the extended flag is the keypad's Enter, as Windows has it.
std::uint16_t send_code_of(std::uint32_t vk, bool extended);

// The keys whose being down reads `vk` as down: the one it sends, and for
// the generic Shift, Ctrl, Alt and for Enter the other one of the pair
// (second 0 when there is none).
struct ReadCodes {
    std::uint16_t first = 0;
    std::uint16_t second = 0;
};
ReadCodes read_codes_of(std::uint32_t vk);

// Every key the virtual keyboard must be able to send (0-terminated list
// not needed: the callback gets each once).
template <typename Each>
void for_each_send_code(Each each) {
    bool seen[256] = {};
    for (std::uint32_t vk = 0; vk < 256; ++vk) {
        for (const bool extended : {false, true}) {
            const std::uint16_t code = send_code_of(vk, extended);
            if (code != 0 && code < 256 && !seen[code]) {
                seen[code] = true;
                each(code);
            }
        }
    }
}

}  // namespace linux_key_map
