// Routing and records parsing of the reference server, in-process.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "info/software_info.h"
#include "info/software_info_client.h"
#include "info_routes.h"

namespace {

using info_server::Records;
using info_server::Reply;

const char* const records_text = R"([
    {"id": 3, "name": "Hoopwright", "version": "1.0.3", "announcement": "公告"},
    {"id": 2147483647, "name": "max", "version": "9", "announcement": ""},
    {"id": -2147483648, "name": "min", "version": "0", "announcement": "", "note": "ignored"},
    {"id": 0, "name": "zero", "version": "0.0.0", "announcement": "x"}
])";

const std::string record_3 = R"({"announcement":"公告","id":3,"name":"Hoopwright","version":"1.0.3"})";

struct RouteCase {
    std::string method;
    std::string path;
    int status;
    std::string body;
    std::string allow;
};

TEST(InfoRoutes, AnswersByMethodAndPath) {
    const Records records = info_server::parse_records(records_text).records;
    const std::string unknown = R"({"error":"unknown software id"})";
    const std::string malformed = R"({"error":"malformed software id"})";
    const std::string not_found = R"({"error":"not found"})";
    const std::string not_allowed = R"({"error":"method not allowed"})";

    const std::vector<RouteCase> cases = {
        {"GET", "/api/software/3", 200, record_3, ""},
        {"HEAD", "/api/software/3", 200, record_3, ""},
        {"GET", "/api/software/2147483647", 200, R"({"announcement":"","id":2147483647,"name":"max","version":"9"})", ""},
        {"GET", "/api/software/-2147483648", 200, R"({"announcement":"","id":-2147483648,"name":"min","version":"0"})", ""},
        {"GET", "/api/software/0", 200, R"({"announcement":"x","id":0,"name":"zero","version":"0.0.0"})", ""},
        {"GET", "/api/software/4", 404, unknown, ""},
        {"GET", "/api/software/-7", 404, unknown, ""},
        {"GET", "/api/software/abc", 400, malformed, ""},
        {"GET", "/api/software/-0", 400, malformed, ""},
        {"GET", "/api/software/03", 400, malformed, ""},
        {"GET", "/api/software/+3", 400, malformed, ""},
        {"GET", "/api/software/-", 400, malformed, ""},
        {"GET", "/api/software/3.0", 400, malformed, ""},
        {"GET", "/api/software/0x3", 400, malformed, ""},
        {"GET", "/api/software/ 3", 400, malformed, ""},
        {"GET", "/api/software/3 ", 400, malformed, ""},
        {"GET", std::string("/api/software/3\0", 16), 400, malformed, ""},
        {"GET", "/api/software/99999999999", 400, malformed, ""},
        {"GET", "/api/software/2147483648", 400, malformed, ""},
        {"GET", "/api/software/-2147483649", 400, malformed, ""},
        {"GET", "/api/software/", 400, malformed, ""},
        {"GET", "/api/software/3/../3", 400, malformed, ""},
        {"GET", "/api/software/3/", 400, malformed, ""},
        {"GET", "/api/software", 404, not_found, ""},
        {"GET", "/api/software3", 404, not_found, ""},
        {"GET", "/", 404, not_found, ""},
        {"GET", "", 404, not_found, ""},
        {"POST", "/api/software/3", 405, not_allowed, "GET, HEAD"},
        {"PUT", "/api/software/3", 405, not_allowed, "GET, HEAD"},
        {"DELETE", "/api/software/abc", 405, not_allowed, "GET, HEAD"},
        {"get", "/api/software/3", 405, not_allowed, "GET, HEAD"},
        {"POST", "/elsewhere", 404, not_found, ""},
    };
    for (const RouteCase& c : cases) {
        const Reply reply = info_server::route_request(c.method, c.path, records);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(reply.body, c.body) << c.method << " " << c.path;
        EXPECT_EQ(reply.allow, c.allow) << c.method << " " << c.path;
        // Only a record has an entity tag, the one of its bytes.
        EXPECT_EQ(reply.etag, c.status == 200 ? info_server::entity_tag(c.body) : "") << c.method << " " << c.path;
    }
}

TEST(InfoRoutes, EntityTagIsAHashOfTheBytes) {
    // 64-bit FNV-1a, worked out independently.
    EXPECT_EQ(info_server::entity_tag(""), "\"cbf29ce484222325\"");
    EXPECT_EQ(info_server::entity_tag(record_3), "\"c616a6acce6c1d16\"");
    EXPECT_NE(info_server::entity_tag(R"({"announcement":"公告","id":3,"name":"Hoopwright","version":"1.0.4"})"),
              info_server::entity_tag(record_3));
}

TEST(InfoRoutes, IfNoneMatchNamingTheRecordGivesNotModified) {
    const Records records = info_server::parse_records(records_text).records;
    const std::string tag = "\"c616a6acce6c1d16\"";
    struct Case {
        std::string method, path, if_none_match;
        int status;
    };
    const std::vector<Case> cases = {
        {"GET", "/api/software/3", "", 200},
        {"GET", "/api/software/3", tag, 304},
        {"HEAD", "/api/software/3", tag, 304},
        {"GET", "/api/software/3", "W/" + tag, 304},  // compared weakly
        {"GET", "/api/software/3", "\"x\", " + tag, 304},
        {"GET", "/api/software/3", "\"x\",W/" + tag + " ", 304},
        {"GET", "/api/software/3", "*", 304},
        {"GET", "/api/software/3", " * ", 304},
        {"GET", "/api/software/3", "\"x\"", 200},
        {"GET", "/api/software/3", "c616a6acce6c1d16", 200},  // unquoted: not a tag
        {"GET", "/api/software/3", "\"c616a6acce6c1d1\"", 200},
        {"GET", "/api/software/3", "\"a,b\", " + tag, 304},  // a comma inside a tag
        {"GET", "/api/software/3", "x, " + tag, 200},        // malformed before the tag
        {"GET", "/api/software/3", "\"x\"" + tag, 200},
        {"GET", "/api/software/3", "\"x", 200},
        {"GET", "/api/software/3", "*, " + tag, 200},  // "*" stands alone
        {"GET", "/api/software/4", "*", 404},
        {"GET", "/api/software/x", tag, 400},
        {"POST", "/api/software/3", tag, 405},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path + " If-None-Match: " + c.if_none_match);
        const Reply reply = info_server::route_request(c.method, c.path, records, c.if_none_match);
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 304) {
            EXPECT_EQ(reply.body, "");
            EXPECT_EQ(reply.etag, tag);
        }
    }
}

TEST(InfoRoutes, SampleRecordsFileServesIdThreeToTheProgram) {
    std::ifstream in(SAMPLE_RECORDS_FILE, std::ios::binary);
    ASSERT_TRUE(in) << SAMPLE_RECORDS_FILE;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto parsed = info_server::parse_records(text);
    EXPECT_EQ(parsed.warnings, std::vector<std::string>{});

    const Reply reply = info_server::route_request("GET", "/api/software/3", parsed.records);
    ASSERT_EQ(reply.status, 200);
    software_info = SoftwareInfo{};
    EXPECT_TRUE(SoftwareInfoClient::store_reply(reply.body));
    EXPECT_EQ(software_info.id, 3);
    EXPECT_EQ(software_info.name, "Hoopwright");
    // The reference record announces the release this checkout builds.
    EXPECT_EQ(software_info.version, HOOPWRIGHT_PROJECT_VERSION);
    EXPECT_EQ(software_info.announcement,
              "欢迎使用 Hoopwright！按住快捷键即可完成隔扣，F1 开关工具，F2 切换单手/双手。");
    software_info = SoftwareInfo{};
}

TEST(InfoRoutes, RecordsFileProblemsAreNamed) {
    const std::string ok = R"({"id":3,"name":"n","version":"v","announcement":"a"})";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - "
             "unexpected end of input; expected '[', '{', or a literal"},
        {"[" + ok + ",]", "[json.exception.parse_error.101] parse error at line 1, column 55: syntax error while "
                          "parsing value - unexpected ']'; expected '[', '{', or a literal"},
        {"{}", "expected a JSON array of records"},
        {"[1]", "record 1: not an object"},
        {R"([{"id":3.5,"name":"n","version":"v","announcement":"a"}])",
         "record 1: \"id\" must be an integer in the 32-bit range"},
        {R"([{"id":"3","name":"n","version":"v","announcement":"a"}])",
         "record 1: \"id\" must be an integer in the 32-bit range"},
        {R"([{"id":true,"name":"n","version":"v","announcement":"a"}])",
         "record 1: \"id\" must be an integer in the 32-bit range"},
        {R"([{"id":2147483648,"name":"n","version":"v","announcement":"a"}])",
         "record 1: \"id\" must be an integer in the 32-bit range"},
        {R"([{"name":"n","version":"v","announcement":"a"}])",
         "record 1: \"id\" must be an integer in the 32-bit range"},
        {"[" + ok + R"(,{"id":4,"name":"n","version":1,"announcement":"a"}])", "record 2: \"version\" must be a string"},
        {R"([{"id":4,"name":"n","version":"v"}])", "record 1: \"announcement\" must be a string"},
        {"[" + ok + "," + ok + "]", "record 2: id 3 appears twice"},
    };
    for (const auto& [text, message] : cases) {
        try {
            info_server::parse_records(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), message) << text;
        }
    }
    EXPECT_TRUE(info_server::parse_records("[]").records.empty());
}

TEST(InfoRoutes, DownloadAddressIsKeptWhereTheRecordHasOne) {
    const auto parsed = info_server::parse_records(
        R"([{"id":3,"name":"n","version":"1.2.0","announcement":"a","download_url":"https://example.org/hw.zip"},
            {"id":4,"name":"n","version":"1.2.0","announcement":"a","download_url":"http://example.org/hw.zip"},
            {"id":5,"name":"n","version":"1.2.0","announcement":"a"}])");
    EXPECT_EQ(parsed.records.at(3),
              R"({"announcement":"a","download_url":"https://example.org/hw.zip","id":3,"name":"n","version":"1.2.0"})");
    // Kept as the maker wrote it, with a word that the program ignores it.
    EXPECT_EQ(parsed.records.at(4),
              R"({"announcement":"a","download_url":"http://example.org/hw.zip","id":4,"name":"n","version":"1.2.0"})");
    EXPECT_EQ(parsed.warnings, std::vector<std::string>{"record 2 (id 4): its download_url is not an https:// "
                                                        "address, which the program ignores"});
    // Without one, the reply is the four members it always was.
    EXPECT_EQ(parsed.records.at(5), R"({"announcement":"a","id":5,"name":"n","version":"1.2.0"})");

    software_info = SoftwareInfo{};
    EXPECT_TRUE(SoftwareInfoClient::store_reply(parsed.records.at(3)));
    EXPECT_EQ(software_info.download_url, "https://example.org/hw.zip");
    software_info = SoftwareInfo{};
    // Not a string: a record the server refuses, a reply the client ignores it in.
    try {
        info_server::parse_records(R"([{"id":3,"name":"n","version":"v","announcement":"a","download_url":1}])");
        ADD_FAILURE() << "accepted a numeric download_url";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "record 1: \"download_url\" must be a string");
    }
    EXPECT_TRUE(SoftwareInfoClient::store_reply(R"({"announcement":"a","download_url":7,"id":3,"name":"n","version":"v"})"));
    EXPECT_EQ(software_info.download_url, "");
    software_info = SoftwareInfo{};
}

TEST(InfoRoutes, WarnsAboutARecordTheProgramWouldReject) {
    const auto parsed = info_server::parse_records(
        R"([{"id":3,"name":"n","version":"v","announcement":"fixed an error"},
            {"id":4,"name":"n","version":"v","announcement":"Error is fine"}])");
    EXPECT_EQ(parsed.records.size(), 2u);
    EXPECT_EQ(parsed.warnings,
              std::vector<std::string>{"record 1 (id 3): its reply contains \"error\", which the program rejects"});
}

}  // namespace
