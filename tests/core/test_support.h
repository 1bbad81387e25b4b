// Shared fixtures: a fresh configuration folder per test and a reset record.
#pragma once

#include <filesystem>
#include <string>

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

}  // namespace test_support
