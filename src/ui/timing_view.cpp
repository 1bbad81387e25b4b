#include "ui/timing_view.h"

#include "macro/timing_record.h"

#include <imgui.h>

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

struct Row {
    const char* label;
    std::int64_t (*measure)(const Dunk&);
};

const Row rows[] = {
    {"检测", [](const Dunk& d) { return d.detection_ns; }},
    {"检测上限", TimingRecord::detection_bound},
    {"轻按", [](const Dunk& d) { return d.tap_ns; }},
    {"间隔", [](const Dunk& d) { return d.gap_ns; }},
    {"松开", [](const Dunk& d) { return d.release_ns; }},
};

constexpr const char* explanation =
    "本程序用自己的时钟测量最近 100 次隔扣:\n"
    "检测: 得知快捷键按下 (收到按键变化时, 否则看到它按下的那次轮询) → 加速键发出\n"
    "检测上限: 检测加上距上一次看到快捷键松开的轮询的时间\n"
    "    (按下发生在这段时间之内)\n"
    "轻按: 方向键按下发出 → 松开发出 (设定值见上)\n"
    "间隔: 方向键松开发出 → 按住的键按下发出\n"
    "松开: 看到快捷键松开 → 按住的键松开发出";

void cell_ms(std::int64_t ns) {
    ImGui::TableNextColumn();
    if (ns == TimingRecord::unknown) {
        ImGui::TextUnformatted("-");
    } else {
        ImGui::Text("%.2f ms", static_cast<double>(ns) / 1e6);
    }
}

}  // namespace

void draw() {
    if (const std::uint64_t now = TimingRecord::changes(); now != copied_at) {
        copied_at = now;
        dunks = TimingRecord::recent();
    }
    if (dunks.empty()) {
        ImGui::TextUnformatted(no_dunk_yet);
        ImGui::SameLine();
        ImGui::TextDisabled("(?)");
        ImGui::SetItemTooltip("%s", explanation);
        return;
    }
    ImGui::Text(heading_format, dunks.size());
    ImGui::SameLine();
    ImGui::TextDisabled("(?)");
    ImGui::SetItemTooltip("%s", explanation);
    if (!ImGui::BeginTable("##timing", 4, ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_RowBg)) return;
    ImGui::TableSetupColumn("");
    ImGui::TableSetupColumn(column_last);
    ImGui::TableSetupColumn(column_median);
    ImGui::TableSetupColumn(column_worst);
    ImGui::TableHeadersRow();
    const Dunk& last = dunks.back();
    for (const Row& row : rows) {
        const TimingRecord::Figure f = TimingRecord::figure(dunks, row.measure);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(row.label);
        cell_ms(row.measure(last));
        cell_ms(f.median);
        cell_ms(f.worst);
    }
    ImGui::EndTable();
}

}  // namespace TimingView
