// The records written out as static files: each file holds exactly the
// bytes the server answers at the same path.
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "info_routes.h"
#include "record_export.h"
#include "server_process.h"
#include "temp_dir.h"

namespace {

using server_test::read_text;

const char* const records_text = R"([
    {"id": 3, "name": "Hoopwright", "version": "1.0.3", "announcement": "公告"},
    {"id": 2147483647, "name": "max", "version": "9", "announcement": ""},
    {"id": -2147483648, "name": "min", "version": "0", "announcement": "\n\u0000"},
    {"id": 0, "name": "zero", "version": "0.0.0", "announcement": "x"}
])";

std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(RecordExport, EachFileHoldsTheBytesServedAtItsPath) {
    TempDir dir;
    const auto records = info_server::parse_records(records_text).records;
    info_server::export_records(records, dir / "site");

    const auto folder = dir / "site" / "api" / "software";
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"-2147483648", "0", "2147483647", "3"}));
    for (const auto& [id, body] : records) {
        const std::string path = "/api/software/" + std::to_string(id);
        EXPECT_EQ(info_server::exported_file(dir / "site", id), folder / std::to_string(id));
        EXPECT_EQ(read_text(folder / std::to_string(id)), info_server::route_request("GET", path, records).body)
            << path;
    }
}

TEST(RecordExport, ExportingAgainReplacesTheFilesAndKeepsOthers) {
    TempDir dir;
    info_server::export_records(info_server::parse_records(records_text).records, dir / "site");
    const auto folder = dir / "site" / "api" / "software";
    TempDir::write(folder / "notes.txt", "the maker's own file");

    const auto edited = info_server::parse_records(
        R"([{"id": 3, "name": "Hoopwright", "version": "1.0.4", "announcement": "新公告"}])").records;
    info_server::export_records(edited, dir / "site");
    EXPECT_EQ(read_text(folder / "3"), edited.at(3));
    EXPECT_EQ(read_text(folder / "notes.txt"), "the maker's own file");
    // An id no longer among the records keeps its last file.
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"-2147483648", "0", "2147483647", "3", "notes.txt"}));
}

TEST(RecordExport, AFileInTheWayIsNamed) {
    TempDir dir;
    const auto records = info_server::parse_records(records_text).records;
    TempDir::write(dir / "site", "not a folder");
    try {
        info_server::export_records(records, dir / "site");
        ADD_FAILURE() << "exported into a file";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), (dir / "site" / "api" / "software").string() + ": Not a directory");
    }

    // A folder where a record's file goes.
    std::filesystem::create_directories(dir / "other" / "api" / "software" / "3" / "x");
    try {
        info_server::export_records(records, dir / "other");
        ADD_FAILURE() << "replaced a folder";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), (dir / "other" / "api" / "software" / "3").string() + ": Is a directory");
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "other" / "api" / "software" / ".3.tmp"));
}

}  // namespace
