// saved_file_check: what a kill left of the configuration file, for the
// kill -9 rounds of crash-safe saves (tests/e2e/linux/kill_during_saves.py). The
// two complete versions come from the program's own rendering: the defaults
// ("on") and the defaults with the tool switched off ("off").
//
//   saved_file_check FILE   prints "<file> <tmp>": <file> is on, off, torn
//                           or missing; <tmp> (FILE.tmp beside it) is none,
//                           its size when it is a prefix of a version (an
//                           unfinished save, never read), else torn:<size>
#include "config/config_store.h"
#include "config/key_config.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace {

std::optional<std::string> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: saved_file_check FILE\n");
        return 2;
    }
    key_config.reset_keys_and_dunk_type();
    key_config.tool_enabled = true;
    const std::string on = ConfigStore::render();
    key_config.tool_enabled = false;
    const std::string off = ConfigStore::render();

    const std::string path = argv[1];
    const auto file = read_bytes(path);
    const char* file_state = !file ? "missing" : *file == on ? "on" : *file == off ? "off" : "torn";
    std::string tmp_state = "none";
    if (const auto tmp = read_bytes(path + ".tmp")) {
        const bool prefix = on.compare(0, tmp->size(), *tmp) == 0 || off.compare(0, tmp->size(), *tmp) == 0;
        tmp_state = (prefix ? "" : "torn:") + std::to_string(tmp->size());
    }
    std::printf("%s %s\n", file_state, tmp_state.c_str());
    return 0;
}
