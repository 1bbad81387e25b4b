#include "ui/options_popup.h"

#include "config/config_store.h"
#include "config/key_config.h"
#include "info/software_info.h"
#include "macro/game_filter.h"
#include "platform/platform.h"
#include "settings/player_options.h"
#include "ui/timing_view.h"
#include "ui/wrapped_tooltip.h"

#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace OptionsPopup {
namespace {

constexpr const char* any_program = "（不限）";

// The picker's choices, asked for when the popup opens or on 刷新; GUI
// thread only. The chosen program stays listed while it is not running.
std::vector<std::string> programs;

void refresh_programs() {
    programs = platform::visible_programs();
    const std::string chosen = player_options.game_program();
    if (!chosen.empty() && std::find(programs.begin(), programs.end(), chosen) == programs.end()) {
        programs.insert(programs.begin(), chosen);
    }
}

void choose(const std::string& program) {
    player_options.set_game_program(program);
    player_options.save();
    GameFilter::refresh();
}

// One of the dunk's two lengths: −/+ by 1 ms, or the slider (saved when it
// is let go, not at every step of a drag).
void pause_row(const char* label, const char* id, std::atomic<std::uint32_t>& pause) {
    ImGui::PushID(id);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    ImGui::SameLine();
    int ms = static_cast<int>(pause.load());
    if (ImGui::Button(less_label)) {
        PlayerOptions::set_pause(pause, ms - 1);
        player_options.save();
    }
    ImGui::SameLine();
    ImGui::SetNextItemWidth(160);
    if (ImGui::SliderInt("##ms", &ms, PlayerOptions::min_pause_ms, PlayerOptions::max_pause_ms, "%d ms",
                         ImGuiSliderFlags_AlwaysClamp)) {
        PlayerOptions::set_pause(pause, ms);
    }
    if (ImGui::IsItemDeactivatedAfterEdit()) player_options.save();
    ImGui::SameLine();
    if (ImGui::Button(more_label)) {
        PlayerOptions::set_pause(pause, ms + 1);
        player_options.save();
    }
    ImGui::PopID();
}

void draw_pauses() {
    ImGui::TextUnformatted(pauses_heading);
    pause_row(tap_label, "tap", player_options.tap_ms);
    pause_row(gap_label, "gap", player_options.gap_ms);
    if (ImGui::Button(reset_label)) {
        player_options.tap_ms = PlayerOptions::default_pause_ms;
        player_options.gap_ms = PlayerOptions::default_pause_ms;
        player_options.save();
    }
}

// The six keys back to their defaults, saved at once. Keys the tool holds
// are let go as after a rebind: by the codes they were pressed with (the
// monitor's and the sequencer's own), at their next pass.
void draw_key_reset() {
    if (ImGui::Button(reset_keys_label)) {
        key_config.reset_keys();
        ConfigStore::save();
    }
    WrappedTooltip::for_last_item(reset_keys_tooltip);
}

// One of the two hide options, saved at once.
void hide_option(const char* label, std::atomic<bool>& option) {
    bool on = option.load();
    if (ImGui::Checkbox(label, &on)) {
        option = on;
        player_options.save();
    }
    WrappedTooltip::for_last_item(hide_tooltip);
}

void draw_popup_body() {
    bool cues = player_options.sound_cues.load();
    if (ImGui::Checkbox("切换时播放提示音", &cues)) {
        player_options.sound_cues = cues;
        player_options.save();
    }
    hide_option(hide_on_close_label, player_options.hide_to_tray_on_close);
    hide_option(hide_at_start_label, player_options.hide_to_tray_at_start);
    ImGui::Separator();

    ImGui::Text("仅当此程序在前台时响应快捷键和隔扣类型切换键：");
    const std::string chosen = player_options.game_program();
    ImGui::SetNextItemWidth(220);
    if (ImGui::BeginCombo("##game_program", chosen.empty() ? any_program : chosen.c_str())) {
        if (ImGui::Selectable(any_program, chosen.empty())) choose("");
        for (const std::string& program : programs) {
            if (ImGui::Selectable(program.c_str(), program == chosen)) choose(program);
        }
        ImGui::EndCombo();
    }
    ImGui::SameLine();
    if (ImGui::Button("刷新")) refresh_programs();

    const std::string front = platform::foreground_program();
    ImGui::Text("当前前台程序：%s", front.empty() ? "（未知）" : front.c_str());
    ImGui::Text("快捷键：%s", GameFilter::armed() ? "生效" : "不生效（游戏不在前台）");
    ImGui::Separator();
    draw_key_reset();
    ImGui::Separator();
    draw_pauses();
    ImGui::Separator();
    TimingView::draw();
    ImGui::Separator();
    // The build's own version beside the one the server publishes: a player
    // sees at once whether a newer one is out.
    const std::string& served = software_info.version;
    ImGui::Text("本程序版本：%s  服务器上的版本：%s", own_version_shown, served.empty() ? "（未知）" : served.c_str());
    if (ImGui::Button("关闭")) ImGui::CloseCurrentPopup();
}

}  // namespace

void draw() {
    ImGui::SameLine();
    if (ImGui::Button(button_label)) {
        refresh_programs();
        ImGui::OpenPopup(popup_title);
    }
    ImGui::SameLine();
    if (player_options.game_program().empty()) {
        ImGui::TextUnformatted(state_any_window);
    } else if (GameFilter::armed()) {
        ImGui::TextColored(ImVec4(0.4f, 0.9f, 0.4f, 1.0f), "%s", state_game_in_front);
    } else {
        ImGui::TextColored(ImVec4(0.6f, 0.6f, 0.6f, 1.0f), "%s", state_game_not_in_front);
    }
    if (ImGui::BeginPopupModal(popup_title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        draw_popup_body();
        ImGui::EndPopup();
    }
}

}  // namespace OptionsPopup
