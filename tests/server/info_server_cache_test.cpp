// The record as a cache and a static host see it: a strong ETag and
// "Cache-Control: public, max-age=300" on the record, 304 for a request
// that names its ETag, and `--export` writing exactly the served bytes.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "info/software_info_client.h"
#include "info_routes.h"
#include "raw_http.h"
#include "server_process.h"

namespace {

using namespace server_test;
using namespace raw_http;

class InfoServerCache : public InfoServerBinary {
protected:
    // One request on a new connection, its one reply.
    RawReply ask(const std::string& request) {
        const int s = connect_to(port);
        EXPECT_TRUE(send_text(s, request));
        auto replies = receive_replies(s, 1);
        ::close(s);
        return replies.empty() ? RawReply{} : replies.front();
    }
    RawReply get(const std::string& path, const std::string& extra_headers = "") {
        return ask("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers + "\r\n");
    }
};

TEST_F(InfoServerCache, RecordCarriesETagAndMaxAgeAndANamedETagGivesNotModified) {
    start();
    const RawReply full = get("/api/software/3");
    ASSERT_EQ(full.status, 200);
    // 64-bit FNV-1a of the sample record's reply, worked out here (the
    // record carries the project version, so no fixed figure).
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const unsigned char c : full.body) hash = (hash ^ c) * 0x100000001b3u;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    const std::string tag = "\"" + std::string(hex) + "\"";
    EXPECT_NE(full.body.find("\"version\":\"" HOOPWRIGHT_PROJECT_VERSION "\""), std::string::npos) << full.body;
    EXPECT_EQ(full.headers.at("etag"), tag);
    EXPECT_EQ(full.headers.at("cache-control"), "public, max-age=300");
    EXPECT_EQ(full.headers.at("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(full.headers.at("accept-ranges"), "none");
    EXPECT_EQ(info_server::entity_tag(full.body), tag);

    for (const std::string& request :
         {"GET /api/software/3 HTTP/1.1\r\nHost: 127.0.0.1\r\nIf-None-Match: " + tag + "\r\n\r\n",
          "GET /api/software/3 HTTP/1.1\r\nHost: 127.0.0.1\r\nIf-None-Match: W/" + tag + "\r\n\r\n",
          "GET /api/software/3 HTTP/1.1\r\nHost: 127.0.0.1\r\nIf-None-Match: \"old\"\r\nIf-None-Match: " + tag +
              "\r\n\r\n",
          std::string("HEAD /api/software/3 HTTP/1.1\r\nHost: 127.0.0.1\r\nIf-None-Match: *\r\n\r\n")}) {
        SCOPED_TRACE(request);
        const RawReply not_modified = ask(request);
        EXPECT_EQ(not_modified.status, 304);
        EXPECT_EQ(not_modified.body, "");
        EXPECT_EQ(not_modified.headers.at("etag"), tag);
        EXPECT_EQ(not_modified.headers.at("cache-control"), "public, max-age=300");
        // A length would have to be the full reply's; none is sent.
        EXPECT_EQ(not_modified.headers.count("content-length"), 0u);
        EXPECT_EQ(not_modified.headers.count("content-type"), 0u);
    }

    // Another tag, a Range, well-formed or not: the whole record, as first
    // served.
    for (const std::string& headers :
         {std::string("If-None-Match: \"old\"\r\n"), std::string("Range: bytes=0-9\r\n"),
          std::string("Range: bytes=abc\r\n"), std::string("range: bytes=9-0\r\n"),
          std::string("Range: items=1-2\r\nRange: bytes=0-0\r\n"), std::string("RANGE: bytes=-\r\nX-A: 1\r\n")}) {
        SCOPED_TRACE(headers);
        const RawReply again = get("/api/software/3", headers);
        EXPECT_EQ(again.status, 200);
        EXPECT_EQ(again.body, full.body);
        EXPECT_EQ(again.headers.at("etag"), tag);
        EXPECT_EQ(again.headers.count("content-range"), 0u);
    }

    // Errors are not the record: no tag, nothing to cache.
    const RawReply unknown = get("/api/software/4", "If-None-Match: *\r\n");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.headers.count("etag"), 0u);
    EXPECT_EQ(unknown.headers.count("cache-control"), 0u);

    // An edited record has a new tag: the old one gets the new record.
    TempDir::write(records, R"([{"id": 3, "name": "Hoopwright", "version": "1.0.4", "announcement": "新公告"}])");
    const RawReply edited = get("/api/software/3", "If-None-Match: " + tag + "\r\n");
    EXPECT_EQ(edited.status, 200);
    EXPECT_EQ(edited.body, R"({"announcement":"新公告","id":3,"name":"Hoopwright","version":"1.0.4"})");
    EXPECT_EQ(edited.headers.at("etag"), info_server::entity_tag(edited.body));
    EXPECT_NE(edited.headers.at("etag"), tag);

    EXPECT_EQ(server->signal_and_wait(SIGTERM), 0);
    EXPECT_EQ(count_of(server->stderr_text(), "\"GET /api/software/3\" 304 0\n"), 3u) << server->stderr_text();
}

TEST_F(InfoServerCache, ExportedFilesHoldTheServedBytes) {
    TempDir::write(records, R"([
        {"id": 3, "name": "Hoopwright", "version": "1.0.3", "announcement": "欢迎使用 Hoopwright！"},
        {"id": -12, "name": "n", "version": "v", "announcement": "\u0000\n\"\\"},
        {"id": 2147483647, "name": "max", "version": "9", "announcement": ""}])");
    const auto site = dir / "site";
    ServerProcess exporter({"--records", records.string(), "--export", site.string()}, dir / "export.log");
    EXPECT_EQ(exporter.all_stdout(), "exported 3 record(s) to " + (site / "api" / "software").string() + "\n");
    EXPECT_EQ(exporter.wait(), 0);
    EXPECT_EQ(exporter.stderr_text(), "records file " + records.string() + ": loaded 3 record(s)\n");

    start();
    for (const char* id : {"3", "-12", "2147483647"}) {
        SCOPED_TRACE(id);
        const RawReply served = get(std::string("/api/software/") + id);
        ASSERT_EQ(served.status, 200);
        const std::string file = read_text(site / "api" / "software" / id);
        EXPECT_EQ(file, served.body);
        EXPECT_EQ(info_server::entity_tag(file), served.headers.at("etag"));
    }

    // What the program reads from the exported file is what it reads from the server.
    EXPECT_TRUE(SoftwareInfoClient::store_reply(read_text(site / "api" / "software" / "3")));
    EXPECT_EQ(software_info, (SoftwareInfo{3, "Hoopwright", "1.0.3", "欢迎使用 Hoopwright！", ""}));

    // Nothing to export from: the records file's own line, exit code 1.
    ServerProcess broken({"--records", (dir / "missing.json").string(), "--export", site.string()}, dir / "b.log");
    EXPECT_EQ(broken.all_stdout(), "");
    EXPECT_EQ(broken.wait(), 1);
    EXPECT_EQ(broken.stderr_text(),
              "records file " + (dir / "missing.json").string() + ": cannot be read (No such file or directory)\n");

    // Nowhere to export to.
    TempDir::write(dir / "a-file", "");
    ServerProcess blocked({"--records", records.string(), "--export", (dir / "a-file").string()}, dir / "c.log");
    EXPECT_EQ(blocked.all_stdout(), "");
    EXPECT_EQ(blocked.wait(), 1);
    EXPECT_EQ(blocked.stderr_text(), "records file " + records.string() +
                                         ": loaded 3 record(s)\n"
                                         "hoopwright-info-server: cannot export the records: " +
                                         (dir / "a-file" / "api" / "software").string() + ": Not a directory\n");
}

}  // namespace
