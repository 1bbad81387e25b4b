// The records written out as static files: each file holds exactly the
// bytes the server answers at the same path.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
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
    // The ids before it were written; nothing else is there.
    EXPECT_EQ(names_in(dir / "other" / "api" / "software"), (std::vector<std::string>{"-2147483648", "0", "3"}));
}

// A folder, or a link, where a fixed temporary name would be: the export
// writes through a name of its own and leaves them alone. (Renaming the
// folder into the record's place would report success and serve a folder.)
TEST(RecordExport, ThingsNamedLikeATemporaryFileAreLeftAlone) {
    TempDir dir;
    const auto records = info_server::parse_records(records_text).records;
    const auto folder = dir / "site" / "api" / "software";
    std::filesystem::create_directories(folder / ".3.tmp" / "inside");
    TempDir::write(dir / "target", "not to be written");
    std::filesystem::create_symlink(dir / "target", folder / ".0.tmp");

    info_server::export_records(records, dir / "site");
    for (const auto& [id, body] : records) {
        const auto file = folder / std::to_string(id);
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file))) << file;
        EXPECT_EQ(read_text(file), body) << file;
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder / ".3.tmp" / "inside"));
    EXPECT_TRUE(std::filesystem::is_symlink(folder / ".0.tmp"));
    EXPECT_EQ(read_text(dir / "target"), "not to be written");
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"-2147483648", ".0.tmp", ".3.tmp", "0", "2147483647", "3"}));
}

// A write that fails part-way (here the file size limit; a full disk is
// the same to the export): the error names the record's file, its previous
// file stays whole, no temporary file stays.
TEST(RecordExport, AFailedWriteIsAnErrorAndKeepsThePreviousFile) {
    TempDir dir;
    const auto records = info_server::parse_records(records_text).records;
    info_server::export_records(records, dir / "site");
    const auto folder = dir / "site" / "api" / "software";
    const auto edited =
        info_server::parse_records(R"([{"id": 3, "name": "Hoopwright", "version": "1.0.4", "announcement": "新公告"}])")
            .records;

    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_limit;
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    try {
        info_server::export_records(edited, dir / "site");
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(error, (folder / "3").string() + ": File too large");
    EXPECT_EQ(read_text(folder / "3"), records.at(3));
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"-2147483648", "0", "2147483647", "3"}));
}

// Two exports into one folder at once: each ends without an error and every
// file holds one whole reply, never a mix or a half.
TEST(RecordExport, TwoExportsAtOnce) {
    TempDir dir;
    const auto first = info_server::parse_records(records_text).records;
    const auto second = info_server::parse_records(
        R"([{"id": 3, "name": "Hoopwright", "version": "1.0.4", "announcement": "一个长得多的新公告，一个长得多的新公告"},
            {"id": 0, "name": "zero", "version": "0.0.1", "announcement": "y"}])").records;
    std::atomic<int> failures{0};
    const auto exporter = [&](const info_server::Records& records) {
        for (int round = 0; round < 40; ++round) {
            try {
                info_server::export_records(records, dir / "site");
            } catch (const std::exception&) {
                ++failures;
            }
        }
    };
    std::thread a(exporter, std::cref(first));
    std::thread b(exporter, std::cref(second));
    a.join();
    b.join();
    EXPECT_EQ(failures, 0);
    const auto folder = dir / "site" / "api" / "software";
    for (const std::int32_t id : {3, 0}) {
        const std::string text = read_text(folder / std::to_string(id));
        EXPECT_TRUE(text == first.at(id) || text == second.at(id)) << id << ": " << text;
    }
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"-2147483648", "0", "2147483647", "3"}));
}

}  // namespace
