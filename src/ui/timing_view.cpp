#include "ui/timing_view.h"

#include "macro/timing_record.h"
#include "platform/platform.h"
#include "ui/wrapped_tooltip.h"

#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace TimingView {
namespace {

using TimingRecord::Dunk;

// The record as last copied: copied again only when it has changed, so an
// open popup costs a frame nothing.
std::uint64_t copied_at = std::numeric_limits<std::uint64_t>::max();
std::vector<Dunk> dunks;
// 清除 hides the dunks published so far: the view starts afresh from the
// next one. The record itself is the monitor's and is left alone (it is
// written without a lock; the bench reads it whole at exit).
std::uint64_t cleared_through = 0;

struct Row {
    const char* label;
    std::int64_t (*measure)(const Dunk&);
    const char* tooltip;
    // Only where keys are polled: where the backend hears each change, the
    // time since the last pass that saw the shortcut up is the monitor's
    // rest, not a wait of the press.
    bool polled_only;
};

const Row rows[] = {
    {"检测", [](const Dunk& d) { return d.detection_ns; }, "检测：工具发现你按下快捷键，到它按下加速键，用了多久。",
     false},
    {bound_label, TimingRecord::detection_bound,
     "最多可能等待：不是实测的延迟。工具每毫秒查看一次按键，你按下快捷键的那一刻落在两次查看之间；"
     "这一栏是从上一次看到快捷键还松着，到工具按下加速键的时间，也就是你的按下最多可能等了多久。",
     true},
    {"轻按", [](const Dunk& d) { return d.tap_ns; }, "轻按：方向键实际按住了多久，应接近上面设定的值。", false},
    {"间隔", [](const Dunk& d) { return d.gap_ns; },
     "间隔：方向键松开后，到工具按住特殊方向键下键之前，实际停顿了多久，应接近上面设定的值。", false},
    {"松开", [](const Dunk& d) { return d.release_ns; }, "松开：你松开快捷键后，工具过了多久松开它按住的键。",
     false},
};

constexpr const char* explanation =
    "本机计时：工具用自己的时钟记下最近 100 次隔扣。“上一次”是最近的一次，“中位数”是居中的值（一半比它快），"
    "“最差”是最慢的一次。把鼠标移到每一行的名称上可看这一行的说明；“清除”后从下一次隔扣重新记录。";

void cell_ms(std::int64_t ns) {
    ImGui::TableNextColumn();
    if (ns == TimingRecord::unknown) {
        ImGui::TextUnformatted("-");
    } else {
        ImGui::Text("%.2f ms", static_cast<double>(ns) / 1e6);
    }
}

void explanation_mark() {
    ImGui::SameLine();
    ImGui::TextDisabled("(?)");
    WrappedTooltip::for_last_item(explanation);
}

}  // namespace

void draw() {
    // The record was emptied (tests): nothing of it is hidden any more.
    if (TimingRecord::published() < cleared_through) cleared_through = 0;
    if (const std::uint64_t now = TimingRecord::changes(); now != copied_at) {
        copied_at = now;
        dunks = TimingRecord::recent();
        dunks.erase(std::remove_if(dunks.begin(), dunks.end(),
                                   [](const Dunk& d) { return d.number <= cleared_through; }),
                    dunks.end());
    }
    if (dunks.empty()) {
        ImGui::TextUnformatted(no_dunk_yet);
        explanation_mark();
        return;
    }
    ImGui::Text(heading_format, dunks.size());
    explanation_mark();
    ImGui::SameLine();
    if (ImGui::SmallButton(clear_label)) {
        cleared_through = TimingRecord::published();
        copied_at = std::numeric_limits<std::uint64_t>::max();  // copied afresh next frame
    }
    if (!ImGui::BeginTable("##timing", 4, ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_RowBg)) return;
    ImGui::TableSetupColumn("");
    ImGui::TableSetupColumn(column_last);
    ImGui::TableSetupColumn(column_median);
    ImGui::TableSetupColumn(column_worst);
    ImGui::TableHeadersRow();
    const bool polled = !platform::key_changes_signalled();
    const Dunk& last = dunks.back();
    for (const Row& row : rows) {
        if (row.polled_only && !polled) continue;
        const TimingRecord::Figure f = TimingRecord::figure(dunks, row.measure);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(row.label);
        WrappedTooltip::for_last_item(row.tooltip);
        cell_ms(row.measure(last));
        cell_ms(f.median);
        cell_ms(f.worst);
    }
    ImGui::EndTable();
}

}  // namespace TimingView
