// A save respects the file as the user left it: a file without a write bit
// is not replaced (also when root runs the tool, whom the system would let
// write it), a symbolic link stays a link and its target gets the bytes
// (a dangling link gets the file it names), and the mode is kept. One table
// of folder shapes; after each save the whole tree is compared: every
// entry's kind, mode, bytes or link text, and no temporary file left.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

// "file 0600 <bytes>", "link <text>", "dir", by path under the root.
using Tree = std::map<std::string, std::string>;

// Links are listed, never followed (a loop must not stop the listing).
void list(const fs::path& root, const fs::path& dir, Tree& entries) {
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().lexically_relative(root).string();
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        if (S_ISLNK(st.st_mode)) {
            entries[name] = "link " + fs::read_symlink(e.path()).string();
        } else if (S_ISDIR(st.st_mode)) {
            entries[name] = "dir";
            list(root, e.path(), entries);
        } else {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
            std::ifstream in(e.path(), std::ios::binary);
            entries[name] = std::string("file ") + mode + " " +
                            std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        }
    }
}

Tree tree(const fs::path& root) {
    Tree entries;
    list(root, root, entries);
    return entries;
}

struct Root {
    Root() {
        std::random_device rd;
        path = fs::temp_directory_path() / ("hoopwright-replace-" + std::to_string(rd()));
        fs::create_directories(path / "config");
        fs::create_directories(path / "elsewhere");
    }
    ~Root() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    void file(const std::string& name, const std::string& bytes, fs::perms mode) const {
        std::ofstream(path / name, std::ios::binary) << bytes;
        fs::permissions(path / name, mode);
    }
    void link(const std::string& name, const std::string& text) const { fs::create_symlink(text, path / name); }
    fs::path path;
};

constexpr auto rw_r_r = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
constexpr auto rw = fs::perms::owner_read | fs::perms::owner_write;
constexpr auto r_r_r = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;

struct Entry {
    const char* path;
    const char* what;  // as tree() lists it; "<root>" stands for the test's folder
};

struct SaveCase {
    const char* name;
    void (*shape)(const Root&);  // the folder before the save; the save goes to config/settings.json
    bool saved;
    std::vector<Entry> after;  // besides the two folders
};

void PrintTo(const SaveCase& c, std::ostream* out) { *out << c.name; }

const SaveCase save_cases[] = {
    {"new_file", [](const Root&) {}, true, {{"config/settings.json", "file 0644 new"}}},
    {"plain_file", [](const Root& r) { r.file("config/settings.json", "old", rw_r_r); }, true,
     {{"config/settings.json", "file 0644 new"}}},
    {"mode_0600_kept", [](const Root& r) { r.file("config/settings.json", "old", rw); }, true,
     {{"config/settings.json", "file 0600 new"}}},
    {"read_only_file_not_replaced", [](const Root& r) { r.file("config/settings.json", "old", r_r_r); }, false,
     {{"config/settings.json", "file 0444 old"}}},
    {"symlink_stays_and_its_target_keeps_its_mode",
     [](const Root& r) {
         r.file("elsewhere/real.json", "old", rw);
         r.link("config/settings.json", (r.path / "elsewhere/real.json").string());
     },
     true, {{"elsewhere/real.json", "file 0600 new"}, {"config/settings.json", "link <root>/elsewhere/real.json"}}},
    {"relative_symlink",
     [](const Root& r) {
         r.file("elsewhere/real.json", "old", rw_r_r);
         r.link("config/settings.json", "../elsewhere/real.json");
     },
     true, {{"elsewhere/real.json", "file 0644 new"}, {"config/settings.json", "link ../elsewhere/real.json"}}},
    {"chain_of_symlinks",
     [](const Root& r) {
         r.file("elsewhere/real.json", "old", rw);
         r.link("elsewhere/middle.json", "real.json");
         r.link("config/settings.json", "../elsewhere/middle.json");
     },
     true,
     {{"elsewhere/real.json", "file 0600 new"},
      {"elsewhere/middle.json", "link real.json"},
      {"config/settings.json", "link ../elsewhere/middle.json"}}},
    {"symlink_to_a_read_only_file",
     [](const Root& r) {
         r.file("elsewhere/real.json", "old", r_r_r);
         r.link("config/settings.json", "../elsewhere/real.json");
     },
     false, {{"elsewhere/real.json", "file 0444 old"}, {"config/settings.json", "link ../elsewhere/real.json"}}},
    {"dangling_symlink_gets_the_file_it_names",
     [](const Root& r) { r.link("config/settings.json", "../elsewhere/real.json"); }, true,
     {{"elsewhere/real.json", "file 0644 new"}, {"config/settings.json", "link ../elsewhere/real.json"}}},
    {"dangling_symlink_into_a_missing_folder",
     [](const Root& r) { r.link("config/settings.json", "../missing/real.json"); }, false,
     {{"config/settings.json", "link ../missing/real.json"}}},
    {"symlink_loop",
     [](const Root& r) {
         r.link("config/settings.json", "other.json");
         r.link("config/other.json", "settings.json");
     },
     false, {{"config/settings.json", "link other.json"}, {"config/other.json", "link settings.json"}}},
    {"directory_in_the_way", [](const Root& r) { fs::create_directory(r.path / "config/settings.json"); }, false,
     {{"config/settings.json", "dir"}}},
};

class ReplaceFile : public ::testing::TestWithParam<SaveCase> {
protected:
    void SetUp() override { old_umask_ = ::umask(022); }
    void TearDown() override { ::umask(old_umask_); }
    mode_t old_umask_ = 0;
};

TEST_P(ReplaceFile, RespectsTheFileAsTheUserLeftIt) {
    const SaveCase& c = GetParam();
    const Root root;
    c.shape(root);
    EXPECT_EQ(platform::replace_file((root.path / "config/settings.json").string(), "new"), c.saved);

    Tree expected{{"config", "dir"}, {"elsewhere", "dir"}};
    for (const Entry& e : c.after) {
        std::string entry = e.what;
        const std::string placeholder = "<root>";
        if (const auto at = entry.find(placeholder); at != std::string::npos)
            entry.replace(at, placeholder.size(), root.path.string());
        expected[e.path] = entry;
    }
    EXPECT_EQ(tree(root.path), expected);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ReplaceFile, ::testing::ValuesIn(save_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
