// The information server failing the client: going away in the middle of a
// reply (closed or reset at several points), and sending 100 MB. The client
// must report the failure on the standard error stream, store nothing and
// not crash; a 100 MB reply is refused or cut at the 1 MiB limit, and the
// test reports how much memory the fetch took.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "info/software_info.h"
#include "info/software_info_client.h"
#include "info_test_support.h"
#include "raw_http_server.h"
#include "sim_world.h"
#include "child_report.h"

#if defined(__SANITIZE_THREAD__)
#define HW_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HW_THREAD_SANITIZER 1
#endif
#endif

namespace {

using Lines = std::vector<std::string>;
using faults::RawHttpServer;
using faults::Reply;

const std::string fetch_failed = "获取软件信息失败";
const std::string good_body = R"({"id":3,"name":"Hoopwright","version":"1.0.3","announcement":"公告"})";
const std::string half_body = good_body.substr(0, good_body.size() / 2);  // {"id":3,"name":"Hoopwright","versio
const std::string length_head =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(good_body.size()) +
    "\r\n\r\n";

using info_test::previous;

class InfoFaults : public info_test::LoopbackFixture {};

struct CutCase {
    const char* name;
    Reply reply;
    Lines lines;  // exactly these diagnostic lines
};

TEST_F(InfoFaults, ServerGoesAwayMidReply) {
    const std::string request_failed = "HTTP请求失败: ";
    const std::vector<CutCase> cases = {
        {"nothing_then_close", faults::bytes_then_close(""),
         {request_failed + "Server returned nothing (no headers, no data)", fetch_failed}},
        {"cut_in_the_status_line", faults::bytes_then_close("HTTP/1.1 20"),
         {request_failed + "Server returned nothing (no headers, no data)", fetch_failed}},
        // libcurl counts this one as a complete, empty reply; the empty body
        // still fails the fetch.
        {"cut_in_the_headers", faults::bytes_then_close(length_head.substr(0, 40)), {fetch_failed}},
        {"headers_then_close", faults::bytes_then_close(length_head),
         {request_failed + "Transferred a partial file", fetch_failed}},
        {"half_the_body_then_close", faults::bytes_then_close(length_head + half_body),
         {request_failed + "Transferred a partial file", fetch_failed}},
        {"half_a_chunk_then_close",
         faults::bytes_then_close("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                  [] { char n[16]; std::snprintf(n, sizeof n, "%zx\r\n", good_body.size()); return std::string(n); }() +
                                  half_body),
         {request_failed + "Transferred a partial file", fetch_failed}},
        {"half_the_body_then_reset", faults::bytes_then_reset(length_head + half_body),
         {request_failed + "Failure when receiving data from the peer", fetch_failed}},
        // Without a length the end of the body is the close: the cut cannot
        // be seen as such, but the half body does not parse.
        {"half_the_body_of_an_unsized_reply", faults::bytes_then_close("HTTP/1.0 200 OK\r\n\r\n" + half_body),
         {"解析软件信息失败: [json.exception.parse_error.101] parse error at line 1, column 36: syntax error while "
          "parsing object key - invalid string: missing closing quote; last read: '\"versio'; expected string "
          "literal"}},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer server;
        server.serve_in_background(c.reply);
        ::setenv("HOOPWRIGHT_INFO_SERVER", server.base_address().c_str(), 1);
        software_info = previous;

        EXPECT_FALSE(SoftwareInfoClient::fetch(3));
        EXPECT_EQ(sim::take_diagnostics(), c.lines);
        EXPECT_EQ(software_info, previous);
    }
}

// ---- 100 MB replies ------------------------------------------------------

constexpr std::size_t hundred_mb = 100u * 1024u * 1024u;

struct BigCase {
    const char* name;
    bool announced;      // Content-Length given; else the body ends at the close
    std::string prefix;  // the body is prefix, filler bytes, suffix: 100 MB in all
    char filler;
    std::string suffix;
};

void PrintTo(const BigCase& c, std::ostream* out) { *out << c.name; }

Reply big_reply(const BigCase& c) {
    return {[&c](int s) {
                const std::string head =
                    c.announced ? "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                      std::to_string(hundred_mb) + "\r\n\r\n"
                                : std::string("HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n");
                if (!faults::send_all(s, head.data(), head.size())) return false;
                if (!faults::send_all(s, c.prefix.data(), c.prefix.size())) return false;
                const std::string block(1 << 20, c.filler);
                std::size_t left = hundred_mb - c.prefix.size() - c.suffix.size();
                while (left > 0) {
                    const std::size_t n = std::min(left, block.size());
                    if (!faults::send_all(s, block.data(), n)) return false;
                    left -= n;
                }
                return faults::send_all(s, c.suffix.data(), c.suffix.size());
            },
            false};
}

struct BigReport {
    bool warm_up_stored;
    bool stored;
    std::int32_t id;
    std::size_t line_count;
    char lines[2][256];
    long peak_before_kb;
    long peak_after_kb;
    long elapsed_ms;
};

long peak_rss_kb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

class HundredMegabytes : public InfoFaults, public ::testing::WithParamInterface<BigCase> {};

// The client runs in a child forked before any thread exists, so that its
// peak resident size is its own; the parent serves on its one thread.
TEST_P(HundredMegabytes, NoCrashAndTheMemoryItTookIsReported) {
#if defined(HW_THREAD_SANITIZER)
    GTEST_SKIP() << "no threads involved; ThreadSanitizer makes a 100 MB reply take a minute and 2 GB";
#endif
    const BigCase& c = GetParam();
    RawHttpServer server;
    ::setenv("HOOPWRIGHT_INFO_SERVER", server.base_address().c_str(), 1);

    const auto in_child = [&](BigReport& report) {
        server.close_listener();
        // A small fetch first: the library's own start-up is not the reply's cost.
        report.warm_up_stored = SoftwareInfoClient::fetch(3);
        software_info = previous;
        sim::take_diagnostics();
        report.peak_before_kb = peak_rss_kb();
        const auto start = std::chrono::steady_clock::now();
        report.stored = SoftwareInfoClient::fetch(3);
        report.elapsed_ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - start)
                                                  .count());
        report.peak_after_kb = peak_rss_kb();
        report.id = software_info.id;
        const Lines lines = sim::take_diagnostics();
        report.line_count = lines.size();
        for (std::size_t i = 0; i < lines.size() && i < 2; ++i) {
            std::snprintf(report.lines[i], sizeof report.lines[i], "%s", lines[i].c_str());
        }
    };
    const ChildOutcome<BigReport> outcome = run_in_child<BigReport>(in_child, [&] {
        EXPECT_TRUE(server.serve_one(faults::bytes_then_close(length_head + good_body), 30000));
        EXPECT_TRUE(server.serve_one(big_reply(c), 30000));
    });
    ASSERT_TRUE(outcome) << "client: " << outcome.why;
    const BigReport& report = outcome.report;

    EXPECT_TRUE(report.warm_up_stored);
    // 100 MB within the 5 s transfer limit is a matter of machine speed: a
    // slow machine (or a sanitizer build) sees the time-out instead.
    const bool timed_out = std::string(report.lines[0]) == "HTTP请求失败: Timeout was reached";
    if (timed_out) {
        EXPECT_FALSE(report.stored);
        EXPECT_EQ(report.id, previous.id);
        EXPECT_EQ(report.line_count, 2u);
        EXPECT_EQ(report.lines[1], fetch_failed);
    } else {
        EXPECT_FALSE(report.stored);
        EXPECT_EQ(report.id, previous.id);
        EXPECT_EQ(report.line_count, 2u);
        EXPECT_STREQ(report.lines[0], "软件信息回复超过 1 MiB，已停止接收");
        EXPECT_EQ(report.lines[1], fetch_failed);
    }

    const long increase_mb = (report.peak_after_kb - report.peak_before_kb) / 1024;
    // At most the 1 MiB body and the library's buffers, never the reply.
    EXPECT_LT(increase_mb, 16);
    RecordProperty("peak_rss_increase_mb", std::to_string(increase_mb));
    RecordProperty("fetch_ms", std::to_string(report.elapsed_ms));
    std::printf("100 MB reply (%s): fetch %ld ms%s, peak RSS %ld MB -> %ld MB (+%ld MB)\n", c.name,
                report.elapsed_ms, timed_out ? " (timed out)" : "", report.peak_before_kb / 1024,
                report.peak_after_kb / 1024, increase_mb);
}

const BigCase big_cases[] = {
    {"record_with_a_100_mb_announcement", true, R"({"id":3,"name":"n","version":"v","announcement":")", 'a', "\"}"},
    {"unannounced_record_with_a_100_mb_announcement", false, R"({"id":3,"name":"n","version":"v","announcement":")",
     'a', "\"}"},
    {"not_json", true, "", 'x', ""},
};

INSTANTIATE_TEST_SUITE_P(Replies, HundredMegabytes, ::testing::ValuesIn(big_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
