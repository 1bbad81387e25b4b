// The options popup's tap and gap controls and its timing record view: each
// change saved at once, the range kept, 恢复默认 back to 50 / 50, the main
// panel as it was.
#include "ui_fixture.h"

#include "macro/timing_record.h"
#include "config/options_store.h"
#include "config/player_options.h"
#include "ui/options_popup.h"
#include "ui/timing_view.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

class PausesTest : public PanelTest {
protected:
    PausesTest() {
        player_options.reset();
        TimingRecord::reset();
    }
    ~PausesTest() override {
        player_options.reset();
        TimingRecord::reset();
    }

    std::string settings_file() const {
        std::ifstream in(folder.dir() / OptionsStore::file_name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static std::string file_with(int tap, int gap) {
        return "{\r\n    \"game_program\": \"\",\r\n    \"gap_ms\": " + std::to_string(gap) +
               ",\r\n    \"sound_cues\": true,\r\n    \"tap_ms\": " + std::to_string(tap) + "\r\n}\r\n";
    }

    void open_popup() {
        click(OptionsPopup::button_label);
        frame();
    }

    // The items of this frame with the label, top to bottom: the tap row's
    // comes before the gap row's.
    std::vector<headless::Item> all(const std::string& label) const {
        std::vector<headless::Item> found;
        for (const auto& item : last.items) {
            if (item.label == label) found.push_back(item);
        }
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.rect.Min.y < b.rect.Min.y; });
        return found;
    }

    // Clicks the row's −/+ button (row 0: tap, 1: gap).
    void press(const char* label, std::size_t row) {
        frame();
        const auto items = all(label);
        ASSERT_GT(items.size(), row) << label;
        click_at(items[row].center());
    }
};

TEST_F(PausesTest, RowsShowTheLengthsAndTheMainPanelIsUnchanged) {
    frame();
    const Lines panel_before = last.lines();
    player_options.tap_ms = 80;
    player_options.gap_ms = 30;
    frame();
    EXPECT_EQ(last.lines(), panel_before);  // the lengths live in the popup only
    open_popup();
    const Lines lines = last.lines();
    const auto at = std::find(lines.begin(), lines.end(), OptionsPopup::pauses_heading);
    ASSERT_NE(at, lines.end());
    ASSERT_GE(lines.end() - at, 4);
    EXPECT_EQ(at[1], "轻按 [ - ] { 80 ms } [ + ]");
    EXPECT_EQ(at[2], "间隔 [ - ] { 30 ms } [ + ]");
    EXPECT_EQ(at[3], "[ 恢复默认 ]");
}

TEST_F(PausesTest, EveryChangeIsSavedAtOnceWithinTheRange) {
    open_popup();
    press(OptionsPopup::more_label, 0);
    EXPECT_EQ(player_options.tap_ms.load(), 51u);
    EXPECT_EQ(settings_file(), file_with(51, 50));
    press(OptionsPopup::less_label, 1);
    press(OptionsPopup::less_label, 1);
    EXPECT_EQ(player_options.gap_ms.load(), 48u);
    EXPECT_EQ(settings_file(), file_with(51, 48));

    // The ends hold.
    player_options.tap_ms = PlayerOptions::max_pause_ms;
    player_options.gap_ms = PlayerOptions::min_pause_ms;
    press(OptionsPopup::more_label, 0);
    press(OptionsPopup::less_label, 1);
    EXPECT_EQ(settings_file(), file_with(200, 20));

    click(OptionsPopup::reset_label);
    EXPECT_EQ(player_options.tap_ms.load(), 50u);
    EXPECT_EQ(player_options.gap_ms.load(), 50u);
    EXPECT_EQ(settings_file(), file_with(50, 50));
    EXPECT_FALSE(std::filesystem::exists(folder.file()));  // the eight-member file is not written
}

TEST_F(PausesTest, ASliderDragIsSavedWhenLetGo) {
    open_popup();
    const auto sliders = all("##ms");
    ASSERT_EQ(sliders.size(), 2u);
    const ImRect tap = sliders[0].rect;
    // Grab the tap slider at its left end, drag to its right end.
    gui.mouse_move(ImVec2(tap.Min.x + 2, tap.GetCenter().y));
    step();
    gui.mouse_button(true);
    step();
    gui.mouse_move(ImVec2(tap.Max.x + 40, tap.GetCenter().y));
    step();
    EXPECT_EQ(player_options.tap_ms.load(), 200u);  // the next dunk plays it already
    EXPECT_EQ(settings_file(), "");                  // not saved at every step of the drag
    gui.mouse_button(false);
    step();
    EXPECT_EQ(settings_file(), file_with(200, 50));
}

TEST_F(PausesTest, PopupShowsTheTimingRecord) {
    open_popup();
    Lines lines = last.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), std::string(TimingView::no_dunk_yet) + " (?)"), lines.end());

    constexpr std::int64_t ms = 1'000'000;
    TimingRecord::press_detected(1000 * ms, 1000 * ms + 20'000, 999 * ms);
    TimingRecord::tap_played(1000 * ms + 30'000, 1050 * ms + 30'000, 1100 * ms + 40'000);
    frame();
    lines = last.lines();
    const auto at = std::find(lines.begin(), lines.end(), "本机计时（最近 1 次隔扣） (?) [ 清除 ]");
    ASSERT_NE(at, lines.end());
    ASSERT_GE(lines.end() - at, 7);
    EXPECT_EQ(at[3], "| 最多可能等待 | 1.02 ms | 1.02 ms | 1.02 ms |");
    EXPECT_EQ(at[5], "| 间隔 | 50.01 ms | 50.01 ms | 50.01 ms |");
    EXPECT_EQ(at[6], "| 松开 | - | - | - |");
}

}  // namespace

namespace {

// With the program's font (a simplified Chinese face at 18 px), the popup
// with a full record of its widest figures stays inside the default
// 400 x 600 window.
TEST_F(PausesTest, FullPopupFitsTheDefaultWindowWithTheProgramsFont) {
    ImGuiIO& io = ImGui::GetIO();
    ImFontConfig config;
    config.FontNo = HOOPWRIGHT_TEST_CJK_FONT_INDEX;
    ImFont* font = io.Fonts->AddFontFromFileTTF(HOOPWRIGHT_TEST_CJK_FONT, 18.0f, &config,
                                                io.Fonts->GetGlyphRangesChineseSimplifiedCommon());
    ASSERT_NE(font, nullptr) << "font " << HOOPWRIGHT_TEST_CJK_FONT;
    io.FontDefault = font;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    player_options.set_game_program("a-long-game-name.exe");
    player_options.tap_ms = 200;
    player_options.gap_ms = 200;
    constexpr std::int64_t ms = 1'000'000;
    for (std::int64_t i = 1; i <= 120; ++i) {
        const std::int64_t at = i * 10'000 * ms;
        TimingRecord::press_detected(at, at + 9 * ms, at - 999 * ms);
        TimingRecord::tap_played(at + 10 * ms, at + 210 * ms, at + 410 * ms);
        TimingRecord::let_go_seen(at + 1000 * ms);
        TimingRecord::held_key_released(at + 2000 * ms);
    }
    open_popup();
    frame();
    const ImGuiWindow* popup = ImGui::FindWindowByName(OptionsPopup::popup_title);
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(popup->Active);
    const ImRect r = popup->Rect();
    EXPECT_GE(r.Min.x, 0.0f);
    EXPECT_GE(r.Min.y, 0.0f);
    EXPECT_LE(r.Max.x, 400.0f) << "popup " << r.Min.x << ".." << r.Max.x;
    EXPECT_LE(r.Max.y, 600.0f) << "popup " << r.Min.y << ".." << r.Max.y;
    const Lines lines = last.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "| 松开 | 1000.00 ms | 1000.00 ms | 1000.00 ms |"), lines.end());
}

}  // namespace
