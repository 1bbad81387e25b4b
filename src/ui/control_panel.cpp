#include "ui/control_panel.h"

#include "config/config_store.h"
#include "config/key_config.h"
#include "config/key_names.h"
#include "info/software_info.h"
#include "macro/switches.h"
#include "platform/key_codes.h"
#include "config/options_store.h"
#include "platform/platform.h"
#include "ui/elevation_watch.h"
#include "ui/options_popup.h"
#include "ui/key_capture.h"
#include "ui/update_line.h"

#include <imgui.h>

#include <cstdio>
#include <string>

namespace {

struct KeyRow {
    const char* label;  // button label, popup identifier and title
    KeyField KeyConfig::*field;
    const char* list_format;
};

// The order of the buttons and of the list lines (not the record's order).
// The "（默认…）" hints are fixed text, shown on the first two lines only.
constexpr KeyRow key_rows[] = {
    {"设置特殊方向键上键", &KeyConfig::dunk_key_1, "特殊方向键上键：%s（默认Z）"},
    {"设置特殊方向键下键", &KeyConfig::dunk_key_2, "特殊方向键下键：%s（默认X）"},
    {"设置隔扣类型切换键", &KeyConfig::dunk_type_toggle_key, "隔扣类型切换键：%s"},
    {"设置快捷键", &KeyConfig::shortcut_key, "快捷键：%s"},
    {"设置工具开关键", &KeyConfig::tool_toggle_key, "工具开关键：%s"},
    {"设置加速键", &KeyConfig::boost_key, "加速键：%s"},
};

// Fills the client area and stays put. It scrolls (wheel and bar) whenever
// its lines are taller than the window: an announcement, the warnings or a
// smaller client area than 400 x 600's (a window frame) would otherwise cut
// off the last lines with no way to reach them.
constexpr ImGuiWindowFlags panel_flags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus;

// The keys the tool presses itself, by their list names.
struct Output {
    KeyField KeyConfig::*field;
    const char* name;
};
constexpr Output outputs[] = {
    {&KeyConfig::boost_key, "加速键"},
    {&KeyConfig::dunk_key_1, "特殊方向键上键"},
    {&KeyConfig::dunk_key_2, "特殊方向键下键"},
};

// A shortcut that the boost key or a dunk key makes read down (the key the
// tool's event carries, or its other side) feeds the tool its own output: it
// then holds the key it waits to see released. The first such key, or null.
// A shortcut beyond 255 is never down.
const Output* key_the_shortcut_collides_with() {
    const std::int32_t shortcut = key_config.shortcut_key.load();
    if (shortcut < 0 || shortcut > 255) return nullptr;
    for (const Output& output : outputs) {
        if (same_key(key_code_of(shortcut), event_code_of(key_code_of((key_config.*output.field).load())))) {
            return &output;
        }
    }
    return nullptr;
}

// Both keys by name: the player sees which change made them collide.
std::string collision_warning(const Output& output) {
    const auto name_of = [](KeyField KeyConfig::*field) {
        return key_display_name(key_code_of((key_config.*field).load()));
    };
    char line[256];
    std::snprintf(line, sizeof line, ControlPanel::warning_shortcut_collides_format,
                  name_of(&KeyConfig::shortcut_key).c_str(), output.name, name_of(output.field).c_str());
    return line;
}

}  // namespace

namespace ControlPanel {

void draw(KeyCapture& key_capture, ElevationWatch* elevation) {
    ImGui::SetNextWindowPos(ImVec2(0, 0), 0, ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize, 0);
    ImGui::Begin("控制面板", nullptr, panel_flags);

    // Above everything: while it lasts, none of the tool's keys reach the
    // window in front. It names the game only when it knows it is the game.
    if (const auto warning = elevation ? elevation->warning() : ElevationWatch::Warning::none;
        warning != ElevationWatch::Warning::none) {
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.3f, 0.3f, 1.0f));
        ImGui::TextWrapped("%s", warning == ElevationWatch::Warning::game
                                     ? "警告：游戏以管理员身份运行，本工具的按键无法送达。"
                                     : "警告：前台程序以管理员身份运行，本工具的按键无法送达。");
        ImGui::PopStyleColor();
        if (ImGui::Button("以管理员身份重新启动", ImVec2(0, 0))) elevation->restart_as_administrator();
        ImGui::Separator();
    }

    // Near the top too, where the window shows them at its default size (the
    // key list ends near its bottom edge); wrapped, as they are long.
    const Output* collides_with = key_the_shortcut_collides_with();
    const bool not_saved = ConfigStore::save_failing() || OptionsStore::save_failing();
    const std::string config_loaded = ConfigStore::load_warning();
    const std::string options_loaded = OptionsStore::load_warning();
    // A keyboard backend that could not run (Linux: no right to read the
    // keyboards), with what the player can do about it.
    const std::string input_warning = platform::input_status().warning;
    if (collides_with || not_saved || !config_loaded.empty() || !options_loaded.empty() || !input_warning.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.4f, 0.3f, 1.0f));
        if (collides_with) ImGui::TextWrapped("%s", collision_warning(*collides_with).c_str());
        for (const std::string* loaded : {&config_loaded, &options_loaded}) {
            if (!loaded->empty()) ImGui::TextWrapped("%s%s", warning_load_prefix, loaded->c_str());
        }
        if (not_saved) ImGui::TextWrapped("%s", warning_not_saved);
        if (!input_warning.empty()) ImGui::TextWrapped("%s", input_warning.c_str());
        ImGui::PopStyleColor();
        ImGui::Separator();
    }

    UpdateLine::draw();

    if (!software_info.announcement.empty()) {
        ImGui::TextColored(ImVec4(1.0f, 0.8f, 0.0f, 1.0f), "软件公告：");
        ImGui::BeginChild("announcement", ImVec2(0, 100), ImGuiChildFlags_Borders);
        ImGui::TextWrapped("%s", software_info.announcement.c_str());
        ImGui::EndChild();
        ImGui::Separator();
    }

    // The button names the action, not the state.
    const bool enabled = key_config.tool_enabled.load();
    ImGui::Text("工具状态：%s", enabled ? "已启用" : "已禁用");
    ImGui::SameLine();
    if (ImGui::Button(enabled ? "禁用" : "启用", ImVec2(0, 0))) Switches::toggle_tool();
    OptionsPopup::draw();

    ImGui::Separator();

    ImGui::Text("隔扣类型");
    // Read once, so both buttons agree even if the monitor switches meanwhile.
    const bool single = key_config.dunk_type.load() == DunkType::Single;
    if (ImGui::RadioButton("单手隔扣", single)) Switches::set_dunk_type(DunkType::Single);
    ImGui::SameLine();
    if (ImGui::RadioButton("双手隔扣", !single)) Switches::set_dunk_type(DunkType::Double);

    ImGui::Separator();

    ImGui::Text("按键设置");
    for (const KeyRow& row : key_rows) {
        if (ImGui::Button(row.label, ImVec2(0, 0))) ImGui::OpenPopup(row.label);
        // Every frame, so the popup opened above is found under this label.
        key_capture.draw_popup(row.label, &(key_config.*row.field));
    }

    ImGui::Text("当前按键设置：");
    for (const KeyRow& row : key_rows) {
        ImGui::BulletText(row.list_format, key_display_name(key_code_of((key_config.*row.field).load())).c_str());
    }

    ImGui::Separator();
    ImGui::Text("软件版本: %s", software_info.version.c_str());
    ImGui::Text("作者：Tarnwell");
    ImGui::End();
}

}  // namespace ControlPanel
