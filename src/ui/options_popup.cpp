#include "ui/options_popup.h"

#include "config/config_store.h"
#include "config/key_config.h"
#include "config/options_store.h"
#include "info/software_info.h"
#include "macro/game_filter.h"
#include "platform/platform.h"
#include "config/player_options.h"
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
    OptionsStore::set_game_program(program);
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
    if (ImGui::Button(less_label)) OptionsStore::set_pause(pause, ms - 1);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(160);
    if (ImGui::SliderInt("##ms", &ms, PlayerOptions::min_pause_ms, PlayerOptions::max_pause_ms, "%d ms",
                         ImGuiSliderFlags_AlwaysClamp)) {
        PlayerOptions::set_pause(pause, ms);
    }
    if (ImGui::IsItemDeactivatedAfterEdit()) OptionsStore::set_pause(pause, ms);
    ImGui::SameLine();
    if (ImGui::Button(more_label)) OptionsStore::set_pause(pause, ms + 1);
    ImGui::PopID();
}

void draw_pauses() {
    ImGui::TextUnformatted(pauses_heading);
    pause_row(tap_label, "tap", player_options.tap_ms);
    pause_row(gap_label, "gap", player_options.gap_ms);
    if (ImGui::Button(reset_label)) OptionsStore::reset_pauses();
}

// The six keys back to their defaults, saved at once. Keys the tool holds
// are let go as after a rebind: by the codes they were pressed with (the
// monitor's and the sequencer's own), at their next pass.
void draw_key_reset() {
    if (ImGui::Button(reset_keys_label)) ConfigStore::reset_keys();
    WrappedTooltip::for_last_item(reset_keys_tooltip);
}

// Which keyboard backend runs and why; where there is a choice (Linux), the
// one for the next start.
void draw_input(const platform::InputStatus& input) {
    ImGui::Text("%s%s", input_heading, input.backend.c_str());
    if (!input.why.empty()) ImGui::TextWrapped("%s", input.why.c_str());
    if (input.keyboards >= 0) ImGui::Text("正在读取的键盘：%d 个", input.keyboards);
    if (!input.choosable) return;
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(input_choice_label);
    ImGui::SameLine();
    int current = static_cast<int>(player_options.input_backend.load());
    ImGui::SetNextItemWidth(160);
    if (ImGui::Combo("##input_backend", &current, input_choice_names, IM_ARRAYSIZE(input_choice_names))) {
        OptionsStore::set_input_backend(static_cast<input_choice::Request>(current));
    }
}

// One of the two hide options, saved at once.
void hide_option(const char* label, bool (*set)(bool), const std::atomic<bool>& option) {
    bool on = option.load();
    if (ImGui::Checkbox(label, &on)) set(on);
    WrappedTooltip::for_last_item(hide_tooltip);
}

void draw_popup_body() {
    bool cues = player_options.sound_cues.load();
    if (ImGui::Checkbox("切换时播放提示音", &cues)) OptionsStore::set_sound_cues(cues);
    hide_option(hide_on_close_label, OptionsStore::set_hide_to_tray_on_close, player_options.hide_to_tray_on_close);
    hide_option(hide_at_start_label, OptionsStore::set_hide_to_tray_at_start, player_options.hide_to_tray_at_start);
    ImGui::Separator();

    const platform::InputStatus input = platform::input_status();
    ImGui::Text("仅当此程序在前台时响应快捷键和隔扣类型切换键：");
    // Without the program in front the choice can do nothing: kept, greyed.
    ImGui::BeginDisabled(!input.foreground_known);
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
    ImGui::EndDisabled();

    if (input.foreground_known) {
        const std::string front = platform::foreground_program();
        ImGui::Text("当前前台程序：%s", front.empty() ? "（未知）" : front.c_str());
        ImGui::Text("快捷键：%s", GameFilter::armed() ? "生效" : "不生效（游戏不在前台）");
    } else {
        ImGui::TextWrapped("%s", game_only_unavailable);
    }
    ImGui::Separator();
    draw_input(input);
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
    if (player_options.game_program().empty() || !platform::input_status().foreground_known) {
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
