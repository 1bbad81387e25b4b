#include "config/config_store.h"

#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "config/key_config.h"
#include "config/settings_file.h"
#include "platform/platform.h"

namespace ConfigStore {
namespace {

using nlohmann::json;

// Saves from the GUI, monitor and capture threads take turns under its lock.
SettingsFile file("dunk_config.json", {"配置文件无法使用，已改用默认设置；原文件另存为 ",
                                       "配置文件无法使用，已改用默认设置；原文件无法另存，暂不覆盖",
                                       "配置文件无法打开，已改用默认设置；原文件保留，暂不覆盖"});

// A key code member: an integer (wrapped to 32 bits), a number with a
// fraction (cut toward zero) or a boolean. Anything else, and a fractional
// number outside the 32-bit range, fails the load.
std::int32_t read_code(const json& root, const char* key, std::int32_t fallback) {
    const json value = root.value(key, json(fallback));
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!(d > -2147483649.0 && d < 2147483648.0)) {
            throw std::out_of_range(std::string(key) + " is out of range");
        }
        return static_cast<std::int32_t>(d);
    }
    return value.get<std::int32_t>();
}

void read_into(const json& root, const char* key, KeyField& field) {
    field = read_code(root, key, field.load());
}

json values() {
    json object;
    for (const KeySetting& key : key_settings) object[key.name] = (key_config.*key.field).load();
    object[tool_enabled_name] = key_config.tool_enabled.load();
    object[dunk_type_name] = dunk_type_to_string(key_config.dunk_type.load());
    return object;
}

}  // namespace

std::string render() { return SettingsFile::render(values()); }

std::string path() { return file.path(); }

bool save_failing() { return file.save_failing(); }

std::string load_warning() { return file.load_warning(); }

bool save() {
    // Failure leaves the old file intact and memory unchanged.
    return file.save(values);
}

bool reset_keys() {
    key_config.reset_keys();
    return save();
}

void load() {
    key_config.reset_keys_and_dunk_type();
    const std::optional<std::string> bytes = file.read_for_load();
    if (!bytes) {
        if (!file.left_alone()) save();  // only where there was no file
        return;
    }
    try {
        std::istringstream in(*bytes);
        json root;
        in >> root;  // one value; what follows it is not examined
        for (const KeySetting& key : key_settings) read_into(root, key.name, key_config.*key.field);
        key_config.tool_enabled = root.value(tool_enabled_name, true);
        key_config.dunk_type = dunk_type_from_string(root.value(dunk_type_name, std::string("single")));
    } catch (const std::exception&) {
        // Unusable file: defaults for the keys and the type; tool_enabled keeps
        // whatever was read before the failure. The file is rewritten once
        // the bindings the user may have typed into it are kept beside it.
        key_config.reset_keys_and_dunk_type();
        if (file.set_aside_unusable(*bytes)) save();
    }
}

}  // namespace ConfigStore
