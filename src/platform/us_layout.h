// The US keyboard layout as the Windows keyboard driver presents it: the
// set-1 scan code of each virtual-key code, and the name of each scan code.
// Used by every backend that has no keyboard driver of its own to ask.
#pragma once

#include <cstdint>
#include <string>

namespace us_layout {

// MapVirtualKey(vk, MAPVK_VK_TO_VSC) on a US layout: 0 for no key.
std::uint32_t scan_code_of(std::uint32_t vk);

// GetKeyNameText on a US layout: the scan code is in bits 16..23, bit 24 is
// the extended flag. Empty when the key has no name.
std::string key_name(std::int32_t key_lparam);

}  // namespace us_layout
