// The timing record as the options popup shows it: the last dunk, then the
// median and the worst over the record, in ms, with exact figures.
#include "headless_gui.h"

#include "macro/timing_record.h"
#include "sim_world.h"
#include "ui/timing_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;
constexpr std::int64_t us = 1'000;
constexpr std::int64_t ms = 1'000'000;

Lines view_lines(headless::Gui& gui) {
    gui.begin_frame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::Begin("popup", nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar);
    TimingView::draw();
    ImGui::End();
    return gui.end_frame().lines();
}

// One dunk: detection and the time since the last up-pass, tap, gap, and
// the release (unknown: still held), all in µs.
void dunk(std::int64_t at_ms, std::int64_t detection, std::int64_t since_up, std::int64_t tap, std::int64_t gap,
          std::int64_t release) {
    const std::int64_t pass = at_ms * ms;
    TimingRecord::press_detected(pass, pass + detection * us, since_up < 0 ? -1 : pass - since_up * us);
    const std::int64_t tap_down = pass + detection * us + 5 * us;
    TimingRecord::tap_played(tap_down, tap_down + tap * us, tap_down + (tap + gap) * us);
    if (release < 0) return;
    TimingRecord::let_go_seen(tap_down + (tap + gap) * us + 200 * ms);
    TimingRecord::held_key_released(tap_down + (tap + gap) * us + 200 * ms + release * us);
}

TEST(TimingView, SaysSoBeforeTheFirstDunk) {
    sim::World world;
    TimingRecord::reset();
    headless::Gui gui;
    EXPECT_EQ(view_lines(gui), (Lines{std::string(TimingView::no_dunk_yet) + " (?)"}));
}

// Where keys are polled (Windows), the bound of the detection has its row:
// the most the press could have waited.
TEST(TimingView, LastDunkThenMedianAndWorstOfTheRecord) {
    sim::World world;  // keys asked, as Windows' key state
    TimingRecord::reset();
    headless::Gui gui;
    view_lines(gui);
    dunk(1000, 20, 980, 50'010, 49'990, 10'000);
    dunk(2000, 40, 1'000, 50'300, 50'000, 9'500);
    dunk(3000, 30, -1, 50'020, 50'100, -1);  // pressed before any pass saw it up; still held
    EXPECT_EQ(view_lines(gui), (Lines{
                                   "本机计时（最近 3 次隔扣） (?) [ 清除 ]",
                                   "| | 上一次 | 中位数 | 最差 |",
                                   "| 检测 | 0.03 ms | 0.03 ms | 0.04 ms |",
                                   "| 最多可能等待 | - | 1.02 ms | 1.04 ms |",
                                   "| 轻按 | 50.02 ms | 50.02 ms | 50.30 ms |",
                                   "| 间隔 | 50.10 ms | 50.00 ms | 50.10 ms |",
                                   "| 松开 | - | 9.75 ms | 10.00 ms |",
                               }));
}

// Where the backend hears every key change (Linux), the monitor rests while
// no key is down: the time since it last saw the shortcut up is that rest,
// not a wait of the press (a player read 535 ms beside a 0.16 ms detection
// as half a second late). No bound row there.
TEST(TimingView, NoBoundWhereKeyChangesAreHeard) {
    sim::World world;
    world.signal_key_changes(true);
    TimingRecord::reset();
    headless::Gui gui;
    dunk(1000, 160, 535'000, 50'000, 50'000, 10'000);
    EXPECT_EQ(view_lines(gui), (Lines{
                                   "本机计时（最近 1 次隔扣） (?) [ 清除 ]",
                                   "| | 上一次 | 中位数 | 最差 |",
                                   "| 检测 | 0.16 ms | 0.16 ms | 0.16 ms |",
                                   "| 轻按 | 50.00 ms | 50.00 ms | 50.00 ms |",
                                   "| 间隔 | 50.00 ms | 50.00 ms | 50.00 ms |",
                                   "| 松开 | 10.00 ms | 10.00 ms | 10.00 ms |",
                               }));
}

// 清除 starts the view afresh: the dunks so far are gone from it (not from
// the record the bench reads), the next one is the first shown.
TEST(TimingView, ClearStartsTheRecordAfresh) {
    sim::World world;
    TimingRecord::reset();
    headless::Gui gui;
    dunk(1000, 20, 980, 50'010, 49'990, 10'000);
    dunk(2000, 40, 1'000, 50'300, 50'000, 9'500);
    view_lines(gui);
    gui.begin_frame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::Begin("popup", nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar);
    TimingView::draw();
    ImGui::End();
    const headless::Frame f = gui.end_frame();
    const headless::Item* clear = f.find(TimingView::clear_label);
    ASSERT_NE(clear, nullptr);
    gui.mouse_move(clear->center());
    view_lines(gui);
    gui.mouse_button(true);
    view_lines(gui);
    gui.mouse_button(false);
    view_lines(gui);
    EXPECT_EQ(view_lines(gui), (Lines{std::string(TimingView::no_dunk_yet) + " (?)"}));
    EXPECT_EQ(TimingRecord::recent().size(), 2u);  // the record itself is untouched

    dunk(3000, 30, 990, 50'020, 50'100, 9'000);
    const Lines lines = view_lines(gui);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "本机计时（最近 1 次隔扣） (?) [ 清除 ]");
    EXPECT_EQ(lines[2], "| 检测 | 0.03 ms | 0.03 ms | 0.03 ms |");
}

// Every row explains itself in a player's words when its name is hovered,
// in a tooltip that wraps inside the default window (it ran off the right
// edge in one line). Found by moving the mouse down the names' column.
TEST(TimingView, EachRowsTooltipWrapsInsideTheWindowWithTheProgramsFont) {
    sim::World world;  // keys polled: every row shown
    TimingRecord::reset();
    dunk(1000, 20, 980, 50'010, 49'990, 10'000);
    ImGuiContext* ctx = headless::create_program_font_context(ImVec2(400, 600));
    ASSERT_NE(ctx, nullptr) << "font " << HOOPWRIGHT_TEST_CJK_FONT;
    const auto frame = [] {
        headless::begin_logged_frame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::Begin("popup", nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar);
        TimingView::draw();
        ImGui::End();
        return headless::end_logged_frame();
    };
    const std::vector<std::string> expected = {
        "检测：工具发现你按下快捷键，到它按下加速键，用了多久。",
        "最多可能等待：不是实测的延迟。",
        "轻按：方向键实际按住了多久，应接近上面设定的值。",
        "间隔：方向键松开后，到工具按住特殊方向键下键之前，实际停顿了多久，应接近上面设定的值。",
        "松开：你松开快捷键后，工具过了多久松开它按住的键。",
    };
    std::vector<std::string> seen;  // each tooltip's text, joined from its wrapped lines
    float widest = 0.0f;
    int wrapped = 0;  // positions whose tooltip took more than one line
    frame();
    for (float y = 0.0f; y < 250.0f; y += 4.0f) {
        ImGui::GetIO().AddMousePosEvent(12.0f, y);
        headless::Frame f;
        for (int i = 0; i < 30; ++i) f = frame();  // past the tooltip's hover delay
        ImGuiWindow* tip = nullptr;
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
            if ((w->Flags & ImGuiWindowFlags_Tooltip) && w->Active) tip = w;
        }
        if (!tip) continue;
        EXPECT_GE(tip->Pos.x, 0.0f) << y;
        EXPECT_LE(tip->Pos.x + tip->Size.x, 400.0f) << y;
        widest = std::max(widest, tip->Size.x);
        // The tooltip's lines follow the table's in the log.
        const Lines lines = f.lines();
        const auto start = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return std::any_of(expected.begin(), expected.end(),
                               [&](const std::string& e) { return l.rfind(e.substr(0, e.find("：")), 0) == 0; });
        });
        ASSERT_NE(start, lines.end()) << y;
        std::string text;
        for (auto it = start; it != lines.end(); ++it) text += *it;
        if (tip->ContentSize.y > 1.5f * ImGui::GetFontSize()) ++wrapped;
        if (seen.empty() || seen.back() != text) seen.push_back(text);
    }
    ImGui::DestroyContext(ctx);
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(seen[i].rfind(expected[i], 0), 0u) << seen[i];
    EXPECT_GT(wrapped, 0);  // the long ones do wrap
    EXPECT_GT(widest, 200.0f);
}

}  // namespace
