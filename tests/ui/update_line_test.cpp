// The update line: when it shows, its skip button (saved in the player's
// options) and its download link (opened through the platform seam).
#include "ui_fixture.h"

#include "config/options_store.h"
#include "config/player_options.h"
#include "ui/update_line.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

struct WantedCase {
    const char* served;
    const char* own;
    const char* skipped;
    bool wanted;
};

const WantedCase wanted_cases[] = {
    {"1.2.0", "1.1.0", "", true},
    {"1.1.0", "1.1.0", "", false},         // equal
    {"1.0.9", "1.1.0", "", false},         // older
    {"", "1.1.0", "", false},              // nothing served
    {"最新", "1.1.0", "", false},           // not a version
    {"1.2.0-rc.1", "1.2.0", "", false},    // a pre-release of our own release
    {"1.2.0", "1.2.0-rc.1", "", true},
    {"1.2.0", "1.1.0", "1.2.0", false},    // skipped
    {"1.2.0", "1.1.0", "1.2", false},      // skipped, written shorter
    {"1.2.1", "1.1.0", "1.2.0", true},     // newer than the skipped one
    {"1.2.0", "1.1.0", "1.3.0", false},    // older than the skipped one
    {"1.2.0", "1.1.0", "garbage", true},   // an unreadable skip hides nothing
};

TEST(UpdateLine, WantedOnlyForANewerVersionNotSkipped) {
    for (const WantedCase& c : wanted_cases) {
        EXPECT_EQ(UpdateLine::wanted(c.served, c.own, c.skipped), c.wanted)
            << c.served << " own " << c.own << " skipped " << c.skipped;
    }
}

TEST(UpdateLine, OnlyHttpsAddressesAreOffered) {
    EXPECT_TRUE(UpdateLine::is_download_address("https://example.org/hoopwright.zip"));
    EXPECT_TRUE(UpdateLine::is_download_address("HTTPS://example.org/"));
    for (const char* url : {"", "http://example.org/a.zip", "https://", "https:///a", "file:///etc/passwd",
                            "javascript:alert(1)", "ftp://example.org", " https://example.org",
                            "https://example.org/a b", "https://example.org/\n", "example.org"}) {
        EXPECT_FALSE(UpdateLine::is_download_address(url)) << url;
    }
    EXPECT_FALSE(UpdateLine::is_download_address("https://example.org/" + std::string(2100, 'a')));
}

class UpdateLinePanel : public PanelTest {
protected:
    UpdateLinePanel() { player_options.reset(); }
    ~UpdateLinePanel() override { player_options.reset(); }

    std::string first_line() { return frame().lines().at(0); }
};

TEST_F(UpdateLinePanel, NewerServedVersionShowsOneLineAboveTheAnnouncement) {
    software_info.version = "9.1.0";
    software_info.announcement = "公告";
    const auto lines = frame().lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], std::string("有新版本：9.1.0（当前 ") + HOOPWRIGHT_VERSION + "） [ 跳过此版本 ]");
    EXPECT_EQ(lines[1], "--------------------------------");
    EXPECT_EQ(lines[2], "软件公告：");
    EXPECT_EQ(last.find(UpdateLine::download_label), nullptr);  // the record has no address

    for (const char* quiet : {HOOPWRIGHT_VERSION, "0.0.1", "not a version", ""}) {
        software_info.version = quiet;
        EXPECT_EQ(first_line(), "软件公告：") << quiet;
    }
}

TEST_F(UpdateLinePanel, SkipHidesTheLineUntilANewerVersionAndIsSaved) {
    software_info.version = "9.1.0";
    click(UpdateLine::skip_label);
    EXPECT_EQ(player_options.skipped_version(), "9.1.0");
    EXPECT_EQ(first_line().rfind("工具状态", 0), 0u) << first_line();

    // Saved at once: a fresh start reads it back.
    std::ifstream in(OptionsStore::path(), std::ios::binary);
    const std::string saved{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(saved.find("\"skipped_version\": \"9.1.0\""), std::string::npos) << saved;
    player_options.reset();
    OptionsStore::load();
    EXPECT_EQ(first_line().rfind("工具状态", 0), 0u) << first_line();

    software_info.version = "9.1.1";
    EXPECT_EQ(first_line(), std::string("有新版本：9.1.1（当前 ") + HOOPWRIGHT_VERSION + "） [ 跳过此版本 ]");
}

TEST_F(UpdateLinePanel, DownloadLinkOpensAnHttpsAddressInTheBrowser) {
    software_info.version = "9.1.0";
    software_info.download_url = "https://example.org/hoopwright-9.1.0.zip";
    sim::take_instance_calls();
    click(UpdateLine::download_label);
    EXPECT_EQ(sim::take_instance_calls(), std::vector<std::string>{"browser https://example.org/hoopwright-9.1.0.zip"});

    software_info.download_url = "http://example.org/hoopwright-9.1.0.zip";
    frame();
    EXPECT_EQ(last.find(UpdateLine::download_label), nullptr);
}

}  // namespace
