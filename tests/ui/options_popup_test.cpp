// The panel's options button and popup: where the button sits with the
// program's own font, what the popup shows and saves, and the cues the
// panel's switches queue at the virtual time of the click.
#include "ui_fixture.h"

#include "feedback/sound_cues.h"
#include "info/software_info.h"
#include "macro/game_filter.h"
#include "macro/monitor_thread.h"
#include "config/options_store.h"
#include "config/player_options.h"
#include "ui/options_popup.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <utility>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class OptionsTest : public PanelTest {
protected:
    OptionsTest() {
        player_options.reset();
        sim::set_foreground_program("");
        sim::set_visible_programs({});
        GameFilter::start();
        SoundCues::set_queue_observer([this](Cue cue) {
            cues.push_back(std::to_string(world.now()) + " " + SoundCues::cue_name(cue));
        });
    }
    ~OptionsTest() override {
        SoundCues::set_queue_observer({});
        SoundCues::stop();
        GameFilter::stop();
        player_options.reset();
    }

    std::string settings_file() const { return read(folder.dir() / OptionsStore::file_name); }

    // The program list: the combo reports no label to the item hooks, so it
    // is found as the item just left of "刷新" on the same row.
    void open_program_list() {
        frame();
        const headless::Item* refresh = last.find("刷新");
        ASSERT_NE(refresh, nullptr);
        click_at(ImVec2(refresh->rect.Min.x - 30, refresh->center().y));
    }

    std::vector<std::string> cues;
};

}  // namespace

TEST_F(OptionsTest, ButtonAndStateFollowTheToolSwitchOnItsRow) {
    frame();
    EXPECT_EQ(last.lines()[0], "工具状态：已启用 [ 禁用 ] [ 选项 ] 全部窗口");
    const headless::Item* toggle = last.find("禁用");
    const headless::Item* options = last.find(OptionsPopup::button_label);
    ASSERT_NE(toggle, nullptr);
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->rect.Min.y, toggle->rect.Min.y);
    EXPECT_GT(options->rect.Min.x, toggle->rect.Max.x);
    // The rows below keep their places: the same line as without the button.
    EXPECT_EQ(last.lines()[2], "隔扣类型");
}

// With the program's font (a simplified Chinese face at 18 px, as the
// program loads it), the button and the longest state text end inside the
// 400 x 600 panel, whose lower part is below the fold.
TEST(OptionsLayout, ButtonAndLongestStateFitTheDefaultWindowWithTheProgramsFont) {
    sim::World world;
    test_support::ConfigFolder folder;
    test_support::reset_key_config();
    software_info = SoftwareInfo{};
    player_options.reset();
    ImGuiContext* ctx = headless::create_program_font_context(ImVec2(400, 600));
    ASSERT_NE(ctx, nullptr) << "font " << HOOPWRIGHT_TEST_CJK_FONT;
    KeyCapture capture;
    for (const bool disabled : {false, true}) {
        key_config.tool_enabled = !disabled;
        // The longest state text: a game is chosen and is not in front.
        player_options.set_game_program("game.exe");
        sim::set_foreground_program("browser");
        GameFilter::refresh();
        headless::begin_logged_frame();
        ControlPanel::draw(capture);
        const headless::Frame f = headless::end_logged_frame();
        const headless::Item* options = f.find(OptionsPopup::button_label);
        ASSERT_NE(options, nullptr);
        const ImGuiStyle& style = ImGui::GetStyle();
        const float state_right = options->rect.Max.x + style.ItemSpacing.x +
                                  ImGui::CalcTextSize(OptionsPopup::state_game_not_in_front).x;
        EXPECT_GE(options->rect.Min.x, 0.0f);
        EXPECT_GE(options->rect.Min.y, 0.0f);
        EXPECT_LE(options->rect.Max.y, 600.0f);
        EXPECT_LE(state_right, 400.0f - style.WindowPadding.x) << "state text ends at " << state_right;
        EXPECT_EQ(f.lines()[0], std::string("工具状态：") + (disabled ? "已禁用 [ 启用 ]" : "已启用 [ 禁用 ]") +
                                    " [ 选项 ] 游戏不在前台");
    }
    ImGui::DestroyContext(ctx);
    player_options.reset();
    sim::set_foreground_program("");
}

TEST_F(OptionsTest, PopupPicksTheGameAndShowsWhetherTheShortcutActs) {
    sim::set_visible_programs({"browser", "game.exe"});
    sim::set_foreground_program("browser");
    click(OptionsPopup::button_label);
    frame();
    ImGuiWindow* popup = ImGui::FindWindowByName(OptionsPopup::popup_title);
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->Active);
    EXPECT_TRUE(popup->Flags & ImGuiWindowFlags_Modal);
    Lines lines = last.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "当前前台程序：browser"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "快捷键：生效"), lines.end());
    const headless::Item* cues_box = last.find("切换时播放提示音");
    ASSERT_NE(cues_box, nullptr);
    EXPECT_TRUE(cues_box->checked());

    // Open the list and choose the game.
    open_program_list();
    frame();
    ASSERT_NE(last.find("game.exe"), nullptr);
    click("game.exe");
    EXPECT_EQ(player_options.game_program(), "game.exe");
    EXPECT_EQ(settings_file(), "{\r\n    \"game_program\": \"game.exe\",\r\n    \"gap_ms\": 50,\r\n    "
                               "\"sound_cues\": true,\r\n    \"tap_ms\": 50\r\n}\r\n");
    EXPECT_FALSE(std::filesystem::exists(folder.file()));  // the eight-member file is not written
    EXPECT_FALSE(GameFilter::armed());
    frame();
    lines = last.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "快捷键：不生效（游戏不在前台）"), lines.end());
    EXPECT_EQ(lines[0], "工具状态：已启用 [ 禁用 ] [ 选项 ] 游戏不在前台");

    sim::set_foreground_program("game.exe");
    EXPECT_TRUE(GameFilter::armed());
    frame();
    lines = last.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "当前前台程序：game.exe"), lines.end());
    EXPECT_EQ(lines[0], "工具状态：已启用 [ 禁用 ] [ 选项 ] 游戏在前台");

    // Sound cues off, then the popup closed.
    click("切换时播放提示音");
    EXPECT_FALSE(player_options.sound_cues.load());
    EXPECT_EQ(settings_file(), "{\r\n    \"game_program\": \"game.exe\",\r\n    \"gap_ms\": 50,\r\n    "
                               "\"sound_cues\": false,\r\n    \"tap_ms\": 50\r\n}\r\n");
    click("关闭");
    frame();
    EXPECT_FALSE(ImGui::FindWindowByName(OptionsPopup::popup_title)->Active);
}

// The kernel backend on Wayland cannot learn the program in front: the game
// choice is kept but greyed with its reason, the shortcut acts in every
// window, and the popup says which backend runs, why, and lets the player
// choose another for the next start.
TEST_F(OptionsTest, KernelBackendOnWaylandGreysGameOnlyAndNamesTheBackend) {
    player_options.set_game_program("game.exe");
    sim::set_foreground_program("browser");
    sim::set_input_status({"内核输入设备（uinput 发送，evdev 读取）", "自动：Wayland 会话，使用内核输入设备", "", false, 2, true});
    GameFilter::refresh();
    EXPECT_EQ(GameFilter::at_press(), GameFilter::Press::acts);
    frame();
    EXPECT_EQ(last.lines()[0], "工具状态：已启用 [ 禁用 ] [ 选项 ] 全部窗口");
    click(OptionsPopup::button_label);
    frame();
    const Lines lines = last.lines();
    for (const std::string& line : {std::string(OptionsPopup::game_only_unavailable),
                                   std::string("输入方式：内核输入设备（uinput 发送，evdev 读取）"),
                                   std::string("自动：Wayland 会话，使用内核输入设备"), std::string("正在读取的键盘：2 个")}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    }
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "快捷键：不生效（游戏不在前台）"), lines.end());
    const headless::Item* refresh = last.find("刷新");
    ASSERT_NE(refresh, nullptr);
    EXPECT_TRUE(refresh->disabled);
    click("刷新");  // greyed: does nothing
    EXPECT_EQ(player_options.game_program(), "game.exe");

    sim::set_input_status({"sim", "", "", true, -1, false});
    GameFilter::refresh();
    EXPECT_EQ(GameFilter::at_press(), GameFilter::Press::elsewhere);
}

// The two hide options: off by default, each saved at once, and out of the
// file again once off.
TEST_F(OptionsTest, HideOptionsAreOffByDefaultAndSavedAtOnce) {
    click(OptionsPopup::button_label);
    frame();
    for (const char* label : {OptionsPopup::hide_on_close_label, OptionsPopup::hide_at_start_label}) {
        const headless::Item* box = last.find(label);
        ASSERT_NE(box, nullptr) << label;
        EXPECT_FALSE(box->checked()) << label;
    }
    click(OptionsPopup::hide_on_close_label);
    EXPECT_TRUE(player_options.hide_to_tray_on_close.load());
    EXPECT_EQ(settings_file(), "{\r\n    \"game_program\": \"\",\r\n    \"gap_ms\": 50,\r\n    "
                               "\"hide_to_tray_on_close\": true,\r\n    \"sound_cues\": true,\r\n    \"tap_ms\": 50\r\n}\r\n");
    click(OptionsPopup::hide_at_start_label);
    EXPECT_TRUE(player_options.hide_to_tray_at_start.load());
    click(OptionsPopup::hide_on_close_label);
    EXPECT_FALSE(player_options.hide_to_tray_on_close.load());
    EXPECT_EQ(settings_file(), "{\r\n    \"game_program\": \"\",\r\n    \"gap_ms\": 50,\r\n    "
                               "\"hide_to_tray_at_start\": true,\r\n    \"sound_cues\": true,\r\n    \"tap_ms\": 50\r\n}\r\n");
    click("关闭");
    frame();
    player_options.reset();
}

// The program's own version (the CMake project version) beside the served
// one, which may be missing when the server could not be reached.
TEST_F(OptionsTest, PopupShowsTheProgramsOwnVersionBesideTheServedOne) {
    EXPECT_TRUE(std::regex_match(std::string(OptionsPopup::own_version), std::regex(R"(\d+\.\d+\.\d+)")))
        << OptionsPopup::own_version;
    // A build that asks a server on this machine (the default) says it is local.
    EXPECT_EQ(std::string(OptionsPopup::own_version_shown),
              std::string(OptionsPopup::own_version) + (HOOPWRIGHT_LOCAL_BUILD ? "（本地构建）" : ""));
    for (const auto& [served, shown] : {std::pair<std::string, std::string>{"2.4.1-测试版", "2.4.1-测试版"},
                                       {"", "（未知）"}}) {
        software_info.version = served;
        click(OptionsPopup::button_label);
        frame();
        Lines lines = last.lines();
        const std::string line = std::string("本程序版本：") + OptionsPopup::own_version_shown + "  服务器上的版本：" + shown;
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
        click("关闭");
        frame();
    }
    software_info = SoftwareInfo{};
}

TEST_F(OptionsTest, ChosenGameStaysListedWhileItIsNotRunning) {
    player_options.set_game_program("game.exe");
    sim::set_visible_programs({"browser"});
    click(OptionsPopup::button_label);
    open_program_list();
    frame();
    EXPECT_NE(last.find("game.exe"), nullptr);
    EXPECT_NE(last.find("browser"), nullptr);
    click("（不限）");
    EXPECT_EQ(player_options.game_program(), "");
    EXPECT_TRUE(GameFilter::armed());
}

TEST_F(OptionsTest, PanelSwitchesQueueTheirCuesAtTheClick) {
    // Each click takes three frames 16 ms apart from its start and is
    // reported in the last: the clicks land at 32, 80, 128, 176 and 224 ms.
    click("禁用");
    click("启用");
    click("双手隔扣");
    click("双手隔扣");  // already double: nothing changes, no cue
    click("单手隔扣");
    EXPECT_EQ(world.now(), 240);
    EXPECT_EQ(cues, (std::vector<std::string>{"32 tool-off", "80 tool-on", "128 double", "224 single"}));
}

// 恢复默认按键: the six keys back to Z, X, R, F1, Shift, F2 and saved at
// once; the tool switch and the dunk type stay as they are. A dunk held with
// the old shortcut is let go at once, by the keys it pressed (Ctrl, S), as
// after a rebind of the shortcut: the old shortcut no longer counts.
TEST_F(OptionsTest, ResetKeysPutsTheSixKeysBackSavesAndLetsGoOfHeldKeys) {
    key_config.dunk_key_1 = 'A';
    key_config.dunk_key_2 = 'S';
    key_config.shortcut_key = 'T';
    key_config.tool_toggle_key = 114;       // F3
    key_config.boost_key = 17;              // Ctrl
    key_config.dunk_type_toggle_key = 115;  // F4
    key_config.dunk_type = DunkType::Double;
    MonitorThread monitor;
    ASSERT_TRUE(monitor.start());
    world.press('T');
    frames_until(world.now() + 150);
    ASSERT_TRUE(world.is_down(17));
    ASSERT_TRUE(world.is_down('S'));  // the double-hand dunk holds its key

    click(OptionsPopup::button_label);
    frame();
    world.clear_events();
    click(OptionsPopup::reset_keys_label);
    const std::int64_t reset_at = world.now();
    EXPECT_EQ(key_config.dunk_key_1.load(), 90);
    EXPECT_EQ(key_config.dunk_key_2.load(), 88);
    EXPECT_EQ(key_config.shortcut_key.load(), 82);
    EXPECT_EQ(key_config.tool_toggle_key.load(), 112);
    EXPECT_EQ(key_config.boost_key.load(), 16);
    EXPECT_EQ(key_config.dunk_type_toggle_key.load(), 113);
    EXPECT_TRUE(key_config.tool_enabled.load());
    EXPECT_EQ(key_config.dunk_type.load(), DunkType::Double);
    EXPECT_EQ(folder.read_file(), "{\r\n    \"boost_key\": 16,\r\n    \"dunk_key_1\": 90,\r\n    \"dunk_key_2\": 88,\r\n"
                                  "    \"dunk_type\": \"double\",\r\n    \"dunk_type_toggle_key\": 113,\r\n"
                                  "    \"shortcut_key\": 82,\r\n    \"tool_enabled\": true,\r\n"
                                  "    \"tool_toggle_key\": 112\r\n}\r\n");

    // Within a monitor pass and a watcher poll of the click, with T still held.
    frames_until(reset_at + 20);
    EXPECT_FALSE(world.is_down(17));
    EXPECT_FALSE(world.is_down('S'));
    std::vector<int> released;
    for (const auto& e : world.events()) {
        if (!e.down()) released.push_back(e.vk);
    }
    EXPECT_EQ(released, (std::vector<int>{17, 'S'}));
    world.release('T');
    click("关闭");
    monitor.stop();
    for (int vk = 1; vk < 256; ++vk) EXPECT_FALSE(world.is_down(vk)) << vk;
}
