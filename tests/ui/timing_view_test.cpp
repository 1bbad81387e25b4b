// The timing record as the options popup shows it: the last dunk, then the
// median and the worst over the record, in ms, with exact figures.
#include "headless_gui.h"

#include "macro/timing_record.h"
#include "ui/timing_view.h"

#include <gtest/gtest.h>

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
    TimingRecord::reset();
    headless::Gui gui;
    EXPECT_EQ(view_lines(gui), (Lines{std::string(TimingView::no_dunk_yet) + " (?)"}));
}

TEST(TimingView, LastDunkThenMedianAndWorstOfTheRecord) {
    TimingRecord::reset();
    headless::Gui gui;
    view_lines(gui);
    dunk(1000, 20, 980, 50'010, 49'990, 10'000);
    dunk(2000, 40, 1'000, 50'300, 50'000, 9'500);
    dunk(3000, 30, -1, 50'020, 50'100, -1);  // pressed before any pass saw it up; still held
    EXPECT_EQ(view_lines(gui), (Lines{
                                   "本机计时 (最近 3 次隔扣) (?)",
                                   "| | 上一次 | 中位数 | 最差 |",
                                   "| 检测 | 0.03 ms | 0.03 ms | 0.04 ms |",
                                   "| 检测上限 | - | 1.02 ms | 1.04 ms |",
                                   "| 轻按 | 50.02 ms | 50.02 ms | 50.30 ms |",
                                   "| 间隔 | 50.10 ms | 50.00 ms | 50.10 ms |",
                                   "| 松开 | - | 9.75 ms | 10.00 ms |",
                               }));
}

}  // namespace
