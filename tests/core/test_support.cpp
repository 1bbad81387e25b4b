#include "test_support.h"

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>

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

}  // namespace test_support
