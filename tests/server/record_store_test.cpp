// The records file read again while the server runs: edits take effect, a
// broken or vanished file keeps the last good records and is reported once.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "info_routes.h"
#include "record_store.h"
#include "temp_dir.h"

namespace {

using Lines = std::vector<std::string>;

std::string records_with_version(const std::string& version) {
    return R"([{"id": 3, "name": "Hoopwright", "version": ")" + version + R"(", "announcement": "公告"}])";
}

std::string reply_with_version(const std::string& version) {
    return R"({"announcement":"公告","id":3,"name":"Hoopwright","version":")" + version + R"("})";
}

class RecordStoreTest : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path file = dir / "records.json";
    Lines reported;
    info_server::RecordStore store{file, [this](const std::string& line) { reported.push_back(line); }};

    std::string served() {
        return info_server::route_request("GET", "/api/software/3", *store.current()).body;
    }
    Lines take_reported() { return std::exchange(reported, {}); }
    std::string prefix() const { return "records file " + file.string() + ": "; }
};

TEST_F(RecordStoreTest, EditTakesEffectAtTheNextRequest) {
    TempDir::write(file, records_with_version("1.0.3"));
    ASSERT_TRUE(store.load());
    EXPECT_EQ(take_reported(), Lines{prefix() + "loaded 1 record(s)"});
    EXPECT_EQ(served(), reply_with_version("1.0.3"));
    EXPECT_EQ(take_reported(), Lines{});

    // Same size, written at once: the time stamp alone may not show it.
    TempDir::write(file, records_with_version("1.0.4"));
    EXPECT_EQ(served(), reply_with_version("1.0.4"));
    EXPECT_EQ(take_reported(), Lines{prefix() + "loaded 1 record(s)"});

    TempDir::write(file, R"([{"id": 4, "name": "n", "version": "v", "announcement": ""}])");
    EXPECT_EQ(served(), R"({"error":"unknown software id"})");
    EXPECT_EQ(take_reported(), Lines{prefix() + "loaded 1 record(s)"});
}

// A same-size rewrite within the clock's tick keeps size and modification
// time: the store must not trust the stamp alone so soon after it.
TEST_F(RecordStoreTest, SameSizeEditWithinTheTickIsSeen) {
    TempDir::write(file, records_with_version("1.0.3"));
    ASSERT_TRUE(store.load());
    EXPECT_EQ(served(), reply_with_version("1.0.3"));
    const auto modified = std::filesystem::last_write_time(file);

    TempDir::write(file, records_with_version("1.0.4"));
    std::filesystem::last_write_time(file, modified);
    EXPECT_EQ(served(), reply_with_version("1.0.4"));
    EXPECT_EQ(take_reported(), (Lines{prefix() + "loaded 1 record(s)", prefix() + "loaded 1 record(s)"}));
}

// A modification time ahead of the clock (copied from a machine whose clock
// runs ahead): the stamp is trusted, not the file read on every request,
// so an edit that keeps the size and puts that very time back goes unseen;
// any ordinary edit gets today's time and is seen at once. A time only
// just ahead is not trusted.
TEST_F(RecordStoreTest, FutureModificationTimeIsNotReadOnEveryRequest) {
    using namespace std::chrono_literals;
    const auto ahead = std::filesystem::file_time_type::clock::now() + 1h;
    TempDir::write(file, records_with_version("1.0.3"));
    std::filesystem::last_write_time(file, ahead);
    ASSERT_TRUE(store.load());
    take_reported();

    TempDir::write(file, records_with_version("1.0.4"));
    std::filesystem::last_write_time(file, ahead);
    EXPECT_EQ(served(), reply_with_version("1.0.3"));
    EXPECT_EQ(take_reported(), Lines{});

    TempDir::write(file, records_with_version("1.0.5"));
    EXPECT_EQ(served(), reply_with_version("1.0.5"));
    EXPECT_EQ(take_reported(), Lines{prefix() + "loaded 1 record(s)"});

    const auto just_ahead = std::filesystem::file_time_type::clock::now() + 500ms;
    std::filesystem::last_write_time(file, just_ahead);
    EXPECT_EQ(served(), reply_with_version("1.0.5"));
    TempDir::write(file, records_with_version("1.0.6"));
    std::filesystem::last_write_time(file, just_ahead);
    EXPECT_EQ(served(), reply_with_version("1.0.6"));
}

TEST_F(RecordStoreTest, BrokenFileKeepsTheLastGoodRecordsAndIsReportedOnce) {
    TempDir::write(file, records_with_version("1.0.3"));
    ASSERT_TRUE(store.load());
    take_reported();

    TempDir::write(file, R"([{"id": 3, "name": )");
    EXPECT_EQ(served(), reply_with_version("1.0.3"));
    EXPECT_EQ(served(), reply_with_version("1.0.3"));
    EXPECT_EQ(take_reported(),
              Lines{prefix() + "broken ([json.exception.parse_error.101] parse error at line 1, column 20: syntax "
                               "error while parsing value - unexpected end of input; expected '[', '{', or a "
                               "literal); still serving the previous records"});

    TempDir::write(file, R"([{"id": 3, "name": 5, "version": "v", "announcement": ""}])");
    EXPECT_EQ(served(), reply_with_version("1.0.3"));
    EXPECT_EQ(take_reported(),
              Lines{prefix() + "broken (record 1: \"name\" must be a string); still serving the previous records"});

    TempDir::write(file, records_with_version("1.0.5"));
    EXPECT_EQ(served(), reply_with_version("1.0.5"));
    EXPECT_EQ(take_reported(), Lines{prefix() + "loaded 1 record(s)"});
}

TEST_F(RecordStoreTest, VanishedFileKeepsTheLastGoodRecords) {
    TempDir::write(file, records_with_version("1.0.3"));
    ASSERT_TRUE(store.load());
    take_reported();

    std::filesystem::remove(file);
    EXPECT_EQ(served(), reply_with_version("1.0.3"));
    EXPECT_EQ(served(), reply_with_version("1.0.3"));
    EXPECT_EQ(take_reported(),
              Lines{prefix() + "cannot be read (No such file or directory); still serving the previous records"});

    TempDir::write(file, records_with_version("1.0.6"));
    EXPECT_EQ(served(), reply_with_version("1.0.6"));
}

TEST_F(RecordStoreTest, UnusableAtStartIsAFailedLoad) {
    EXPECT_FALSE(store.load());
    EXPECT_EQ(take_reported(), Lines{prefix() + "cannot be read (No such file or directory)"});

    TempDir::write(file, "{}");
    EXPECT_FALSE(store.load());
    EXPECT_EQ(take_reported(), Lines{prefix() + "broken (expected a JSON array of records)"});
    EXPECT_EQ(served(), R"({"error":"unknown software id"})");
}

// Whatever takes the records file's place: nothing throws, nothing waits for
// a writer, the line says why; at start the load fails, later the last good
// records stay.
struct NotAFileCase {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    std::string problem;
};

std::vector<NotAFileCase> not_a_file_cases() {
    return {
        {"folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }, "not a regular file"},
        {"named_pipe", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
         "not a regular file"},
        // A regular file whose first read fails.
        {"read_error", [](const std::filesystem::path& p) { std::filesystem::create_symlink("/proc/self/mem", p); },
         "Input/output error"},
    };
}

TEST_F(RecordStoreTest, NotAReadableFileAtStart) {
    for (const NotAFileCase& c : not_a_file_cases()) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(file);
        c.make(file);
        info_server::RecordStore fresh{file, [this](const std::string& line) { reported.push_back(line); }};
        EXPECT_FALSE(fresh.load());
        EXPECT_EQ(take_reported(), Lines{prefix() + "cannot be read (" + c.problem + ")"});
        EXPECT_EQ(info_server::route_request("GET", "/api/software/3", *fresh.current()).body,
                  R"({"error":"unknown software id"})");
    }
}

TEST_F(RecordStoreTest, NotAReadableFileLaterKeepsTheLastGoodRecords) {
    TempDir::write(file, records_with_version("1.0.3"));
    ASSERT_TRUE(store.load());
    take_reported();
    for (const NotAFileCase& c : not_a_file_cases()) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(file);
        c.make(file);
        EXPECT_EQ(served(), reply_with_version("1.0.3"));
        EXPECT_EQ(served(), reply_with_version("1.0.3"));
        EXPECT_EQ(take_reported(),
                  Lines{prefix() + "cannot be read (" + c.problem + "); still serving the previous records"});

        // A good file in its place is read again.
        std::filesystem::remove_all(file);
        TempDir::write(file, records_with_version("1.0.4"));
        EXPECT_EQ(served(), reply_with_version("1.0.4"));
        EXPECT_EQ(take_reported(), Lines{prefix() + "loaded 1 record(s)"});
        TempDir::write(file, records_with_version("1.0.3"));
        EXPECT_EQ(served(), reply_with_version("1.0.3"));
        take_reported();
    }
}

TEST_F(RecordStoreTest, RequestsFromManyThreadsDuringEdits) {
    TempDir::write(file, records_with_version("1.0.3"));
    ASSERT_TRUE(store.load());
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!done) {
                const std::string body = info_server::route_request("GET", "/api/software/3", *store.current()).body;
                if (body != reply_with_version("1.0.3") && body != reply_with_version("2.0.0")) ++bad;
            }
        });
    }
    for (int i = 0; i < 200; ++i) TempDir::write(file, records_with_version(i % 2 ? "2.0.0" : "1.0.3"));
    done = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(bad, 0);
}

}  // namespace
