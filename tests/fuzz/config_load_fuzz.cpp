// Any bytes as the configuration file. After ConfigStore::load:
//  - the file is either untouched, or rewritten as exactly the bytes a save
//    gives for the record, in which case the six keys and the dunk type are
//    the defaults (an unusable file falls back to them);
//  - the file on disk loads back as the same record and is not touched again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "config/config_store.h"
#include "config/key_config.h"
#include "fuzz_check.h"
#include "sim_world.h"

namespace {

struct Record {
    std::int32_t keys[6];
    bool tool_enabled;
    DunkType dunk_type;
    bool operator==(const Record&) const = default;
};

Record current() {
    return {{key_config.dunk_key_1, key_config.dunk_key_2, key_config.shortcut_key, key_config.tool_toggle_key,
             key_config.boost_key, key_config.dunk_type_toggle_key},
            key_config.tool_enabled,
            key_config.dunk_type};
}

const Record defaults = [] {
    KeyConfig fresh;
    return Record{{fresh.dunk_key_1, fresh.dunk_key_2, fresh.shortcut_key, fresh.tool_toggle_key, fresh.boost_key,
                   fresh.dunk_type_toggle_key},
                  true,
                  fresh.dunk_type};
}();

// Memory as a program start would find it, except that the six keys and the
// type are scrambled: the load must set every one of them.
void scramble() {
    for (KeyField* f : {&key_config.dunk_key_1, &key_config.dunk_key_2, &key_config.shortcut_key,
                        &key_config.tool_toggle_key, &key_config.boost_key, &key_config.dunk_type_toggle_key}) {
        *f = -424242;
    }
    key_config.dunk_type = DunkType::Double;
    key_config.tool_enabled = true;
}

// A folder on tmpfs when there is one: every rewrite is fsynced.
std::filesystem::path folder_root;

std::filesystem::path make_folder() {
    const char* base = std::getenv("FUZZ_TMPDIR");
    folder_root = base ? base : (std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp");
    folder_root /= "hoopwright-fuzz-config-" + std::to_string(::getpid());
    std::filesystem::create_directories(folder_root / "TALMERIX");
    sim::set_config_directory((folder_root / "TALMERIX").string());
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(folder_root, ec);
    });
    return folder_root / "TALMERIX" / "dunk_config.json";
}

std::string read_all(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path file = make_folder();
    const std::string input(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << input;
        FUZZ_REQUIRE(out.good());
    }

    scramble();
    ConfigStore::load();
    const Record loaded = current();
    const auto type = static_cast<unsigned>(loaded.dunk_type);
    FUZZ_REQUIRE(type == static_cast<unsigned>(DunkType::Single) || type == static_cast<unsigned>(DunkType::Double));

    const std::string after = read_all(file);
    if (after != input) {
        FUZZ_REQUIRE(after == ConfigStore::render());
        Record expected = defaults;
        expected.tool_enabled = loaded.tool_enabled;
        FUZZ_REQUIRE(loaded == expected);
        // The unusable file is kept beside the rewritten one.
        FUZZ_REQUIRE(read_all(file.string() + ".bad") == input);
    }
    (void)sim::take_diagnostics();  // a line per unusable input: keep memory flat

    scramble();
    ConfigStore::load();
    FUZZ_REQUIRE(current() == loaded);
    FUZZ_REQUIRE(read_all(file) == after);
    return 0;
}
