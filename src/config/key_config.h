// The one in-memory record of everything the user can set. Every field is an
// atomic value: the GUI thread, the hotkey monitor and the capture thread read
// and write it at any time without a lock, and never see a torn value.
#pragma once

#include <array>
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
    // Their defaults are in key_settings below.
    std::atomic<std::int32_t> dunk_key_1;            // tapped for the single-hand dunk
    std::atomic<std::int32_t> dunk_key_2;            // tapped for double-hand, held in both
    std::atomic<std::int32_t> shortcut_key;
    std::atomic<std::int32_t> tool_toggle_key;
    std::atomic<std::int32_t> boost_key;
    std::atomic<std::int32_t> dunk_type_toggle_key;
    std::atomic<bool> tool_enabled{true};
    std::atomic<DunkType> dunk_type{DunkType::Single};

    // Every field at its default.
    KeyConfig();

    // Indivisible read-modify-writes, so that a switch from the panel and one
    // from a hotkey at the same moment are both applied. Each returns the
    // value it stored.
    bool toggle_tool_enabled();
    DunkType toggle_dunk_type();

    // Puts the six key codes back to their defaults (the panel's 恢复默认按键);
    // the switches are left alone.
    void reset_keys();

    // Puts the six key codes and the dunk type back to their defaults;
    // `tool_enabled` is left alone.
    void reset_keys_and_dunk_type();
};

// The six key fields, for code that works on "one of the keys".
using KeyField = std::atomic<std::int32_t>;

// One key binding: its member name in the configuration file, its field and
// its default code.
struct KeySetting {
    const char* name;
    KeyField KeyConfig::*field;
    std::int32_t default_code;
};

// Every key binding, in the order the file's members are read: a load that
// fails part-way has read the rows before the failing one (the failure rule
// depends on it). After them come "tool_enabled", then "dunk_type". A new
// binding is one member above and one row here.
inline constexpr std::array<KeySetting, 6> key_settings{{
    {"dunk_key_1", &KeyConfig::dunk_key_1, 90},                 // Z
    {"dunk_key_2", &KeyConfig::dunk_key_2, 88},                 // X
    {"shortcut_key", &KeyConfig::shortcut_key, 82},             // R
    {"tool_toggle_key", &KeyConfig::tool_toggle_key, 112},      // F1
    {"boost_key", &KeyConfig::boost_key, 16},                   // Shift
    {"dunk_type_toggle_key", &KeyConfig::dunk_type_toggle_key, 113},  // F2
}};
inline constexpr const char* tool_enabled_name = "tool_enabled";
inline constexpr const char* dunk_type_name = "dunk_type";
inline constexpr DunkType default_dunk_type = DunkType::Single;

// The process-wide instance; holds the defaults from program start.
extern KeyConfig key_config;
