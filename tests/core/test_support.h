// Shared fixtures: a fresh configuration folder per test and a reset record.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <map>
#include <ostream>
#include <string>
#include <utility>

#include "config/key_config.h"
#include "default_file.h"

namespace test_support {

// A new empty folder under the system temp dir, removed by the destructor;
// the simulation's configuration directory points into it ("TALMERIX").
class ConfigFolder {
public:
    ConfigFolder();
    ~ConfigFolder();
    std::filesystem::path dir() const { return root_ / "TALMERIX"; }
    std::filesystem::path file() const { return dir() / "dunk_config.json"; }
    std::string read_file() const;   // empty when absent
    void write_file(const std::string& bytes) const;

private:
    std::filesystem::path root_;
};

// Puts every field of key_config back to its default.
void reset_key_config();

// The whole record by file member name, each value as the file writes it
// ("90", "true", "single"), built from the settings table: compared whole,
// printed whole on a mismatch. Default-constructed: the defaults.
struct Record {
    Record();
    // The defaults with these members changed.
    Record(std::initializer_list<std::pair<const char*, std::string>> changes);
    std::map<std::string, std::string> fields;
    bool operator==(const Record&) const = default;
};
void PrintTo(const Record& r, std::ostream* out);

// key_config now, and key_config set to a record.
Record record_now();
void apply(const Record& r);

// One member by its file name: the key field (null for the other two), and a
// value given as the file writes it; false for an unknown name.
KeyField* key_field(const std::string& name);
bool set_field(const std::string& name, const std::string& value);

}  // namespace test_support
