// SoftwareInfoClient against real HTTP servers on loopback: what it stores,
// what it returns and the exact diagnostic lines, for each kind of reply.
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "info/software_info.h"
#include "info/software_info_client.h"
#include "info_test_support.h"
#include "loopback_servers.h"
#include "sim_world.h"

namespace {

using Lines = std::vector<std::string>;

const std::string fetch_failed = "获取软件信息失败";
const std::string parse_failed = "解析软件信息失败: ";

using info_test::previous;

class InfoClient : public info_test::LoopbackFixture {};

// ---- replies of a server that answers ----------------------------------

struct ReplyCase {
    std::string name;
    int status;
    std::string body;
    bool result;
    Lines lines;
    SoftwareInfo after;
};

std::ostream& operator<<(std::ostream& out, const ReplyCase& c) {
    return out << c.name;
}

const std::string good_body =
    R"({"id":3,"name":"Hoopwright","version":"1.0.3","announcement":"公告：新版本已发布"})";
const SoftwareInfo good_info{3, "Hoopwright", "1.0.3", "公告：新版本已发布", ""};

std::string record(const std::string& id, const std::string& announcement = "a") {
    return R"({"id":)" + id + R"(,"name":"n","version":"v","announcement":")" + announcement + R"("})";
}

const std::string too_large = "软件信息回复超过 1 MiB，已停止接收";
constexpr std::size_t limit = SoftwareInfoClient::max_reply_bytes;
static_assert(limit == 1024 * 1024);

// An announcement that makes record("3", ...) exactly `size` bytes long.
std::string announcement_for_size(std::size_t size) {
    const std::size_t room = size - record("3", "").size();
    const std::string unit = "篮球公告 0123456789 ";
    std::string text;
    while (text.size() + unit.size() <= room) text += unit;
    text.append(room - text.size(), 'a');
    return text;
}

std::vector<ReplyCase> reply_cases() {
    const std::string largest = announcement_for_size(limit);
    return {
        {"Success", 200, good_body, true, {}, good_info},
        {"StatusIsIgnored", 404, good_body, true, {}, good_info},
        {"HtmlErrorPage500", 500,
         "<html><head><title>500 Internal Server Error</title></head>"
         "<body><h1>Internal Server Error</h1></body></html>",
         false,
         {parse_failed + "[json.exception.parse_error.101] parse error at line 1, column 1: "
                         "syntax error while parsing value - invalid literal; last read: '<'"},
         previous},
        {"LowercaseErrorInAnnouncement", 200, record("3", "fixed an error in the dunk"), false, {fetch_failed},
         previous},
        {"CapitalErrorInAnnouncement", 200, record("3", "Error 42 fixed"), true, {}, {3, "n", "v", "Error 42 fixed", ""}},
        {"ErrorObject", 404, R"({"error":"unknown software id"})", false, {fetch_failed}, previous},
        {"EmptyBody", 200, "", false, {fetch_failed}, previous},
        {"Null", 200, "null", false,
         {parse_failed + "[json.exception.type_error.302] type must be number, but is null"}, previous},
        {"MissingVersionStoresIdAndName", 200, R"({"id":3,"name":"Hoopwright"})", false,
         {parse_failed + "[json.exception.type_error.302] type must be string, but is null"},
         {3, "Hoopwright", "old version", "old announcement", ""}},
        {"NameOfWrongTypeStoresId", 200, R"({"id":5,"name":42,"version":"v","announcement":"a"})", false,
         {parse_failed + "[json.exception.type_error.302] type must be string, but is number"},
         {5, "old name", "old version", "old announcement", ""}},
        {"IdFractionTruncated", 200, record("3.9"), true, {}, {3, "n", "v", "a", ""}},
        {"IdNegativeFractionTruncated", 200, record("-3.9"), true, {}, {-3, "n", "v", "a", ""}},
        {"IdTrue", 200, record("true"), true, {}, {1, "n", "v", "a", ""}},
        {"IdFalse", 200, record("false"), true, {}, {0, "n", "v", "a", ""}},
        {"IdLargest", 200, record("2147483647.9"), true, {}, {INT32_MAX, "n", "v", "a", ""}},
        {"IdSmallest", 200, record("-2147483648.9"), true, {}, {INT32_MIN, "n", "v", "a", ""}},
        {"IdAsString", 200, record("\"3\""), false,
         {parse_failed + "[json.exception.type_error.302] type must be number, but is string"}, previous},
        {"IdFloatOutOfRange", 200, record("1e300"), false,
         {parse_failed + "id 1e+300 is outside the 32-bit integer range"}, previous},
        {"IdFloatJustOutOfRange", 200, record("2147483648.0"), false,
         {parse_failed + "id 2147483648.0 is outside the 32-bit integer range"}, previous},
        {"IdIntegerOutOfRange", 200, record("2147483648"), false,
         {parse_failed + "id 2147483648 is outside the 32-bit integer range"}, previous},
        {"IdNegativeOutOfRange", 200, record("-2147483649"), false,
         {parse_failed + "id -2147483649 is outside the 32-bit integer range"}, previous},
        {"AnyOrderAndExtraMembers", 200,
         R"({"announcement":"a","extra":{"x":[1,2]},"version":"v","name":"n","id":3,"more":null})", true, {},
         {3, "n", "v", "a", ""}},
        {"EmptyAnnouncement", 200, record("3", ""), true, {}, {3, "n", "v", "", ""}},
        {"TrailingWhiteSpace", 200, good_body + " \r\n\t", true, {}, good_info},
        {"TrailingText", 200, good_body + " x", false,
         {parse_failed + "[json.exception.parse_error.101] parse error at line 1, column 93: syntax error while "
                         "parsing value - invalid literal; last read: '\"公告：新版本已发布\"} x'; expected end of input"},
         previous},
        {"TopLevelArray", 200, "[" + good_body + "]", false,
         {parse_failed + "[json.exception.type_error.305] cannot use operator[] with a string argument with array"},
         previous},
        {"Comment", 200, R"({"id":3, /* c */ "name":"n","version":"v","announcement":"a"})", false,
         {parse_failed + "[json.exception.parse_error.101] parse error at line 1, column 10: syntax error while "
                         "parsing object key - invalid literal; last read: '3, /'; expected string literal"},
         previous},
        {"TrailingComma", 200, R"({"id":3,"name":"n","version":"v","announcement":"a",})", false,
         {parse_failed + "[json.exception.parse_error.101] parse error at line 1, column 53: syntax error while "
                         "parsing object key - unexpected '}'; expected string literal"},
         previous},
        {"NonAsciiStoredByteForByte", 200,
         R"({"id":3,"name":"篮球 🏀","version":"版本 1.0.3","announcement":"\u516c\u544a \ud83c\udfc0 é"})", true, {},
         {3, "\xE7\xAF\xAE\xE7\x90\x83 \xF0\x9F\x8F\x80", "\xE7\x89\x88\xE6\x9C\xAC 1.0.3",
          "\xE5\x85\xAC\xE5\x91\x8A \xF0\x9F\x8F\x80 \xC3\xA9", ""}},
        {"IllFormedUtf8", 200, "{\"id\":3,\"name\":\"\xFF\"}", false,
         {parse_failed + "[json.exception.parse_error.101] parse error at line 1, column 17: syntax error while "
                         "parsing value - invalid string: ill-formed UTF-8 byte; last read: '\"\xFF'"},
         previous},
        // The announced length decides: the largest body is read whole, one
        // byte more is refused unread.
        {"LargestBody", 200, record("3", largest), true, {}, {3, "n", "v", largest, ""}},
        {"BodyOneBytePastTheLargest", 200, record("3", announcement_for_size(limit + 1)), false,
         {too_large, fetch_failed}, previous},
    };
}

class InfoClientReply : public InfoClient, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(InfoClientReply, StoresAndReports) {
    const ReplyCase& c = GetParam();
    loopback::ScriptedServer server;
    server.script("/api/software/3", {c.status, c.body, "application/json", {}});
    point_at(server.base_address());

    EXPECT_EQ(SoftwareInfoClient::fetch(3), c.result);
    EXPECT_EQ(sim::take_diagnostics(), c.lines);
    EXPECT_EQ(software_info, c.after);
    EXPECT_EQ(server.requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, InfoClientReply, ::testing::ValuesIn(reply_cases()),
                         [](const auto& info) { return info.param.name; });

// ---- the request itself --------------------------------------------------

TEST_F(InfoClient, RequestIsOnePlainGetWithOneAcceptHeader) {
    loopback::ScriptedServer server;
    server.script("/api/software/3", {200, good_body, "application/json", {}});
    point_at(server.base_address());

    ASSERT_TRUE(SoftwareInfoClient::fetch(3));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const loopback::SeenRequest& r = requests[0];
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/api/software/3");
    EXPECT_EQ(r.header("Accept"), Lines{"application/json"});
    // Never conditional: the program fetches the record once per start.
    for (const char* absent : {"User-Agent", "Cookie", "Authorization", "Content-Length", "Transfer-Encoding",
                               "If-None-Match", "If-Modified-Since", "Range"}) {
        EXPECT_EQ(r.header(absent), Lines{}) << absent;
    }
}

TEST_F(InfoClient, IdIsWrittenInDecimal) {
    loopback::ScriptedServer server;
    point_at(server.base_address());
    for (const int id : {0, 7, -12, INT32_MAX, INT32_MIN}) SoftwareInfoClient::fetch(id);

    Lines targets;
    for (const auto& r : server.requests()) targets.push_back(r.target);
    EXPECT_EQ(targets, (Lines{"/api/software/0", "/api/software/7", "/api/software/-12",
                              "/api/software/2147483647", "/api/software/-2147483648"}));
}

TEST_F(InfoClient, RedirectIsNotFollowed) {
    loopback::ScriptedServer server;
    server.script("/api/software/3", {302, "Moved", "text/plain", {{"Location", "/elsewhere"}}});
    server.script("/elsewhere", {200, good_body, "application/json", {}});
    point_at(server.base_address());

    EXPECT_FALSE(SoftwareInfoClient::fetch(3));
    EXPECT_EQ(sim::take_diagnostics(),
              Lines{parse_failed + "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error "
                                   "while parsing value - invalid literal; last read: 'M'"});
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(software_info, previous);
}

// ---- transport failures --------------------------------------------------

TEST_F(InfoClient, ServerDown) {
    point_at("http://127.0.0.1:" + std::to_string(loopback::unused_port()));

    EXPECT_FALSE(SoftwareInfoClient::fetch(3));
    EXPECT_EQ(sim::take_diagnostics(), (Lines{"HTTP请求失败: Couldn't connect to server", fetch_failed}));
    EXPECT_EQ(software_info, previous);
}

TEST_F(InfoClient, ReplyCutShortGivesTheSubstituteBody) {
    // Whatever arrived before the connection dropped is discarded.
    loopback::RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n" + good_body, false);

    EXPECT_EQ(SoftwareInfoClient::perform_get(server.base_address() + "/api/software/3"),
              "{\"error\": \"连接服务器失败\"}");
    EXPECT_EQ(sim::take_diagnostics(), Lines{"HTTP请求失败: Transferred a partial file"});

    point_at(server.base_address());
    EXPECT_FALSE(SoftwareInfoClient::fetch(3));
    EXPECT_EQ(sim::take_diagnostics(), (Lines{"HTTP请求失败: Transferred a partial file", fetch_failed}));
    EXPECT_EQ(software_info, previous);
}

TEST_F(InfoClient, NotHttpAtAll) {
    loopback::RawServer server("SSH-2.0-hello\r\n", false);
    point_at(server.base_address());

    EXPECT_FALSE(SoftwareInfoClient::fetch(3));
    EXPECT_EQ(sim::take_diagnostics(), (Lines{"HTTP请求失败: Unsupported protocol", fetch_failed}));
    EXPECT_EQ(software_info, previous);
}

TEST_F(InfoClient, BodyEndsWhenTheServerCloses) {
    // An HTTP/1.0 reply without a length: the body is everything until close.
    loopback::RawServer server("HTTP/1.0 200 OK\r\n\r\n" + good_body, false);
    point_at(server.base_address());

    EXPECT_TRUE(SoftwareInfoClient::fetch(3));
    EXPECT_EQ(sim::take_diagnostics(), Lines{});
    EXPECT_EQ(software_info, good_info);
}

// Bodies whose length is not announced (sent until the close, or in chunks)
// are read up to the limit and no further.
TEST_F(InfoClient, UnannouncedBodyIsReadUpToTheLimitOnly) {
    const auto chunked = [](const std::string& body) {
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", body.size());
        return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) + body + "\r\n0\r\n\r\n";
    };
    const auto until_close = [](const std::string& body) { return "HTTP/1.0 200 OK\r\n\r\n" + body; };
    const std::string largest = announcement_for_size(limit);
    // Four times the limit: the client stops long before the server would.
    const std::string far_past = record("3", std::string(4 * limit, 'a'));
    struct Case {
        const char* name;
        std::string bytes;
        bool stored;
    };
    const std::vector<Case> cases = {
        {"until_close_largest", until_close(record("3", largest)), true},
        {"until_close_one_byte_past", until_close(record("3", announcement_for_size(limit + 1))), false},
        {"until_close_far_past", until_close(far_past), false},
        {"chunked_largest", chunked(record("3", largest)), true},
        {"chunked_far_past", chunked(far_past), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loopback::RawServer server(c.bytes, false);
        point_at(server.base_address());
        software_info = previous;
        EXPECT_EQ(SoftwareInfoClient::fetch(3), c.stored);
        if (c.stored) {
            EXPECT_EQ(sim::take_diagnostics(), Lines{});
            EXPECT_EQ(software_info, (SoftwareInfo{3, "n", "v", largest, ""}));
        } else {
            EXPECT_EQ(sim::take_diagnostics(), (Lines{too_large, fetch_failed}));
            EXPECT_EQ(software_info, previous);
        }
    }
}

TEST_F(InfoClient, SilentServerTimesOutAfterFiveSeconds) {
    loopback::RawServer server("", true);  // accepts, reads the request, never answers
    point_at(server.base_address());

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SoftwareInfoClient::fetch(3));
    const auto waited = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(sim::take_diagnostics(), (Lines{"HTTP请求失败: Timeout was reached", fetch_failed}));
    EXPECT_EQ(software_info, previous);
    EXPECT_EQ(server.accepted(), 1);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
    RecordProperty("waited_ms", std::to_string(ms));
    std::printf("silent server: fetch returned after %lld ms\n", static_cast<long long>(ms));
    // The transfer limit is 5 s; the upper bound only separates it from a
    // larger limit or none.
    EXPECT_GE(ms, 5000);
    EXPECT_LT(ms, 7000);
}

// ---- the server's address ------------------------------------------------

TEST_F(InfoClient, BaseAddressFromBuildUnlessTheEnvironmentSetsOne) {
    ::unsetenv("HOOPWRIGHT_INFO_SERVER");
    EXPECT_EQ(SoftwareInfoClient::server_base_address(), HOOPWRIGHT_INFO_SERVER);
    ::setenv("HOOPWRIGHT_INFO_SERVER", "", 1);
    EXPECT_EQ(SoftwareInfoClient::server_base_address(), HOOPWRIGHT_INFO_SERVER);
    ::setenv("HOOPWRIGHT_INFO_SERVER", "http://info.invalid:9000", 1);
    EXPECT_EQ(SoftwareInfoClient::server_base_address(), "http://info.invalid:9000");
}

}  // namespace
