// The one in-memory record of everything the user can set. Every field is an
// atomic value: the GUI thread, the hotkey monitor and the capture thread read
// and write it at any time without a lock, and never see a torn value.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

enum class DunkType : std::uint8_t { Single, Double };

// "single" (exactly, byte for byte) is Single; every other string is Double.
DunkType dunk_type_from_string(std::string_view text);
const char* dunk_type_to_string(DunkType type);

struct KeyConfig {
    // Windows virtual-key codes, held whole; readers pass on the low 16 bits.
    std::atomic<std::int32_t> dunk_key_1{90};            // Z: tapped for the single-hand dunk
    std::atomic<std::int32_t> dunk_key_2{88};            // X: tapped for double-hand, held in both
    std::atomic<std::int32_t> shortcut_key{82};          // R
    std::atomic<std::int32_t> tool_toggle_key{112};      // F1
    std::atomic<std::int32_t> boost_key{16};             // Shift
    std::atomic<std::int32_t> dunk_type_toggle_key{113}; // F2
    std::atomic<bool> tool_enabled{true};
    std::atomic<DunkType> dunk_type{DunkType::Single};

    // Indivisible read-modify-writes, so that a switch from the panel and one
    // from a hotkey at the same moment are both applied.
    void toggle_tool_enabled();
    void toggle_dunk_type();

    // Puts the six key codes and the dunk type back to their defaults;
    // `tool_enabled` is left alone.
    void reset_keys_and_dunk_type();
};

// The process-wide instance; holds the defaults from program start.
extern KeyConfig key_config;

// The six key fields, for code that works on "one of the keys".
using KeyField = std::atomic<std::int32_t>;
