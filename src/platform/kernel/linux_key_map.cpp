#include "platform/kernel/linux_key_map.h"

#include "platform/us_layout.h"

#include <linux/input-event-codes.h>

namespace linux_key_map {
namespace {

struct VkKey {
    std::uint8_t vk;
    std::uint16_t key;
};

// The keys whose Linux code is not their US scan code: those Windows marks
// extended (they share a scan code with a keypad key), Pause (whose scan
// code is Num Lock's), and the function keys past F12.
constexpr VkKey own_table[] = {
    {0x13, KEY_PAUSE},    {0x21, KEY_PAGEUP},   {0x22, KEY_PAGEDOWN},  {0x23, KEY_END},
    {0x24, KEY_HOME},     {0x25, KEY_LEFT},     {0x26, KEY_UP},        {0x27, KEY_RIGHT},
    {0x28, KEY_DOWN},     {0x2C, KEY_SYSRQ},    {0x2D, KEY_INSERT},    {0x2E, KEY_DELETE},
    {0x5B, KEY_LEFTMETA}, {0x5C, KEY_RIGHTMETA}, {0x5D, KEY_COMPOSE},  {0x6F, KEY_KPSLASH},
    {0xA3, KEY_RIGHTCTRL}, {0xA5, KEY_RIGHTALT},
    {0x7C, KEY_F13}, {0x7D, KEY_F14}, {0x7E, KEY_F15}, {0x7F, KEY_F16}, {0x80, KEY_F17}, {0x81, KEY_F18},
    {0x82, KEY_F19}, {0x83, KEY_F20}, {0x84, KEY_F21}, {0x85, KEY_F22}, {0x86, KEY_F23}, {0x87, KEY_F24},
};

// The highest scan code whose Linux code is the same number (F12).
constexpr std::uint32_t last_shared_scan = 0x58;

}  // namespace

std::uint16_t send_code_of(std::uint32_t vk, bool extended) {
    if (vk == 0x0D && extended) return KEY_KPENTER;
    for (const auto& row : own_table) {
        if (row.vk == vk) return row.key;
    }
    const std::uint32_t scan = us_layout::scan_code_of(vk);
    return scan >= 1 && scan <= last_shared_scan ? static_cast<std::uint16_t>(scan) : 0;
}

ReadCodes read_codes_of(std::uint32_t vk) {
    ReadCodes codes{send_code_of(vk, false), 0};
    switch (vk) {
    case 0x0D: codes.second = KEY_KPENTER; break;
    case 0x10: codes.second = KEY_RIGHTSHIFT; break;
    case 0x11: codes.second = KEY_RIGHTCTRL; break;
    case 0x12: codes.second = KEY_RIGHTALT; break;
    default: break;
    }
    return codes;
}

}  // namespace linux_key_map
