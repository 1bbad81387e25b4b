#include "config/key_names.h"

#include "platform/platform.h"

std::string key_display_name(KeyCode code) {
    // Scan code in bits 16..23; the extended and "don't care" bits stay clear,
    // so e.g. the arrow keys are named after the keypad keys they share a code with.
    const std::uint32_t scan = platform::scan_code_of(code);
    return platform::key_name_text(static_cast<std::int32_t>(scan << 16));
}
