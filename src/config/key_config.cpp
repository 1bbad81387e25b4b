#include "config/key_config.h"

KeyConfig key_config;

DunkType dunk_type_from_string(std::string_view text) {
    return text == "single" ? DunkType::Single : DunkType::Double;
}

const char* dunk_type_to_string(DunkType type) { return type == DunkType::Single ? "single" : "double"; }

KeyConfig::KeyConfig() { reset_keys_and_dunk_type(); }

bool KeyConfig::toggle_tool_enabled() {
    bool seen = tool_enabled.load();
    while (!tool_enabled.compare_exchange_weak(seen, !seen)) {
    }
    return !seen;
}

DunkType KeyConfig::toggle_dunk_type() {
    const auto other = [](DunkType type) { return type == DunkType::Single ? DunkType::Double : DunkType::Single; };
    DunkType seen = dunk_type.load();
    while (!dunk_type.compare_exchange_weak(seen, other(seen))) {
    }
    return other(seen);
}

void KeyConfig::reset_keys() {
    for (const KeySetting& key : key_settings) (this->*key.field) = key.default_code;
}

void KeyConfig::reset_keys_and_dunk_type() {
    reset_keys();
    dunk_type = default_dunk_type;
}
