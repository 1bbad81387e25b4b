#include "test_support.h"

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "sim_world.h"

namespace test_support {

ConfigFolder::ConfigFolder() {
    static std::atomic<int> counter{0};
    std::random_device rd;
    root_ = std::filesystem::temp_directory_path() /
            ("hoopwright-test-" + std::to_string(rd()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(root_);
    sim::set_config_directory(dir().string());
}

ConfigFolder::~ConfigFolder() {
    std::error_code ec;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
    std::filesystem::permissions(dir(), std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(root_, ec);
}

std::string ConfigFolder::read_file() const {
    std::ifstream in(file(), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void ConfigFolder::write_file(const std::string& bytes) const {
    std::filesystem::create_directories(dir());
    std::ofstream out(file(), std::ios::binary | std::ios::trunc);
    out << bytes;
}

void reset_key_config() {
    key_config.reset_keys_and_dunk_type();
    key_config.tool_enabled = true;
}

Record::Record() {
    for (const KeySetting& key : key_settings) fields[key.name] = std::to_string(key.default_code);
    fields[tool_enabled_name] = "true";
    fields[dunk_type_name] = dunk_type_to_string(default_dunk_type);
}

Record::Record(std::initializer_list<std::pair<const char*, std::string>> changes) : Record() {
    for (const auto& [name, value] : changes) {
        if (!fields.count(name)) throw std::invalid_argument(std::string("no member ") + name);
        fields[name] = value;
    }
}

void PrintTo(const Record& r, std::ostream* out) {
    *out << "{";
    for (const auto& [name, value] : r.fields) *out << " " << name << "=" << value;
    *out << " }";
}

Record record_now() {
    Record r;
    for (const KeySetting& key : key_settings) r.fields[key.name] = std::to_string((key_config.*key.field).load());
    r.fields[tool_enabled_name] = key_config.tool_enabled.load() ? "true" : "false";
    r.fields[dunk_type_name] = dunk_type_to_string(key_config.dunk_type.load());
    return r;
}

void apply(const Record& r) {
    for (const auto& [name, value] : r.fields) set_field(name, value);
}

KeyField* key_field(const std::string& name) {
    for (const KeySetting& key : key_settings) {
        if (name == key.name) return &(key_config.*key.field);
    }
    return nullptr;
}

bool set_field(const std::string& name, const std::string& value) {
    if (KeyField* field = key_field(name)) {
        *field = std::stoi(value);
    } else if (name == tool_enabled_name) {
        key_config.tool_enabled = value == "true";
    } else if (name == dunk_type_name) {
        key_config.dunk_type = dunk_type_from_string(value);
    } else {
        return false;
    }
    return true;
}

}  // namespace test_support
