#include "config/key_config.h"

KeyConfig key_config;

DunkType dunk_type_from_string(std::string_view text) {
    return text == "single" ? DunkType::Single : DunkType::Double;
}

const char* dunk_type_to_string(DunkType type) { return type == DunkType::Single ? "single" : "double"; }

void KeyConfig::toggle_tool_enabled() {
    bool seen = tool_enabled.load();
    while (!tool_enabled.compare_exchange_weak(seen, !seen)) {
    }
}

void KeyConfig::toggle_dunk_type() {
    DunkType seen = dunk_type.load();
    while (!dunk_type.compare_exchange_weak(seen, seen == DunkType::Single ? DunkType::Double : DunkType::Single)) {
    }
}

void KeyConfig::reset_keys_and_dunk_type() {
    const KeyConfig defaults;
    dunk_key_1 = defaults.dunk_key_1.load();
    dunk_key_2 = defaults.dunk_key_2.load();
    shortcut_key = defaults.shortcut_key.load();
    tool_toggle_key = defaults.tool_toggle_key.load();
    boost_key = defaults.boost_key.load();
    dunk_type_toggle_key = defaults.dunk_type_toggle_key.load();
    dunk_type = defaults.dunk_type.load();
}
