// The control panel: what one frame shows, in order, and what its buttons do
// to key_config and the file.
#include "ui_fixture.h"

#include "config/config_store.h"
#include "macro/switches.h"
#include "config/options_store.h"
#include "config/player_options.h"


#include <algorithm>
#include <filesystem>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Everything below the announcement block, with the default keys.
Lines panel_body(const std::string& status, const std::string& radios, const std::string& version) {
    return {
        status,
        "--------------------------------",
        "隔扣类型",
        radios,
        "--------------------------------",
        "按键设置",
        "[ 设置特殊方向键上键 ]",
        "[ 设置特殊方向键下键 ]",
        "[ 设置隔扣类型切换键 ]",
        "[ 设置快捷键 ]",
        "[ 设置工具开关键 ]",
        "[ 设置加速键 ]",
        "当前按键设置：",
        "特殊方向键上键：Z（默认Z）",
        "特殊方向键下键：X（默认X）",
        "隔扣类型切换键：F2",
        "快捷键：R",
        "工具开关键：F1",
        "加速键：Shift",
        "--------------------------------",
        version,
        "作者：Tarnwell",
    };
}

ImGuiWindow* window_named(const char* name) { return ImGui::FindWindowByName(name); }

}  // namespace

// The served versions here are older than the build's own: a newer one adds
// the update line above everything (update_line_test.cpp).
TEST_F(PanelTest, WithoutAnnouncementTheStatusLineComesFirst) {
    software_info.version = "0.0.1";
    frame();
    EXPECT_EQ(last.lines(), panel_body("工具状态：已启用 [ 禁用 ] [ 选项 ] 全部窗口", "(x) 单手隔扣 ( ) 双手隔扣", "软件版本: 0.0.1"));
    for (const auto& item : last.items) EXPECT_EQ(item.window.find("announcement"), std::string::npos) << item.window;
}

TEST_F(PanelTest, AnnouncementBlockIsShownLiterallyAboveEverything) {
    // Format directives in the text are shown as they are, not expanded.
    software_info.version = "0.0.1";
    software_info.announcement = "维护 100% 完成 %s %d %n";
    frame();
    Lines expected = {"软件公告：", "维护 100% 完成 %s %d %n", "--------------------------------"};
    for (auto& line : panel_body("工具状态：已启用 [ 禁用 ] [ 选项 ] 全部窗口", "(x) 单手隔扣 ( ) 双手隔扣", "软件版本: 0.0.1"))
        expected.push_back(line);
    EXPECT_EQ(last.lines(), expected);

    // The heading is drawn in (1.0, 0.8, 0.0, 1.0).
    ImGuiWindow* panel = window_named("控制面板");
    ASSERT_NE(panel, nullptr);
    bool heading_colour = false;
    for (const ImDrawVert& v : panel->DrawList->VtxBuffer) heading_colour |= v.col == IM_COL32(255, 204, 0, 255);
    EXPECT_TRUE(heading_colour);

    // A bordered region 100 px high, as wide as the panel's content.
    const headless::Item* region = nullptr;
    for (const auto& item : last.items)
        if (item.window.find("announcement") != std::string::npos && item.label == item.window) region = &item;
    ASSERT_NE(region, nullptr);
    EXPECT_FLOAT_EQ(region->rect.GetHeight(), 100.0f);
    EXPECT_FLOAT_EQ(region->rect.GetWidth(), panel->ContentRegionRect.GetWidth());
    ImGuiWindow* child = window_named(region->window.c_str());
    ASSERT_NE(child, nullptr);
    EXPECT_TRUE(child->ChildFlags & ImGuiChildFlags_Borders);
}

TEST_F(PanelTest, LongAnnouncementWrapsInsideItsRegionAndTheRestStaysPut) {
    software_info.announcement = "short";
    frame();
    const float button_y = last.find("设置快捷键")->rect.Min.y;
    software_info.announcement = std::string(3000, 'w') + " end";
    frame();
    frame();
    EXPECT_FLOAT_EQ(last.find("设置快捷键")->rect.Min.y, button_y);
    ImGuiWindow* child = nullptr;
    for (const auto& item : last.items)
        if (item.window.find("announcement") != std::string::npos) child = window_named(item.window.c_str());
    ASSERT_NE(child, nullptr);
    EXPECT_GT(child->ScrollMax.y, 0.0f);  // taller than 100 px: it scrolls in place
}

TEST_F(PanelTest, EmptyVersionLeavesTheLabelAlone) {
    frame();
    EXPECT_NE(last.text.find("\n软件版本: \n"), std::string::npos) << last.text;
}

TEST_F(PanelTest, PanelFillsTheDisplayWithoutDecorations) {
    frame();
    ImGuiWindow* panel = window_named("控制面板");
    ASSERT_NE(panel, nullptr);
    // No title, resize, move, collapse, bring-to-front; the bar and the wheel
    // stay, for lines below the window's edge.
    EXPECT_EQ(panel->Flags & 0xFFFF, 0x2027);
    EXPECT_EQ(panel->Pos.x, 0.0f);
    EXPECT_EQ(panel->Pos.y, 0.0f);
    EXPECT_EQ(panel->Size.x, 400.0f);
    EXPECT_EQ(panel->Size.y, 600.0f);

    // The program window was resized: the panel follows in the next frame.
    ImGui::GetIO().DisplaySize = ImVec2(520, 300);
    frame();
    EXPECT_EQ(panel->Size.x, 520.0f);
    EXPECT_EQ(panel->Size.y, 300.0f);
}

TEST_F(PanelTest, ToggleButtonNamesTheActionAndSavesEachSwitch) {
    click("禁用");
    EXPECT_FALSE(key_config.tool_enabled.load());
    EXPECT_NE(folder.read_file().find("\"tool_enabled\": false"), std::string::npos);
    frame();
    EXPECT_EQ(last.lines()[0], "工具状态：已禁用 [ 启用 ] [ 选项 ] 全部窗口");

    click("启用");
    EXPECT_TRUE(key_config.tool_enabled.load());
    EXPECT_EQ(folder.read_file(), test_support::default_file);
    frame();
    EXPECT_EQ(last.lines()[0], "工具状态：已启用 [ 禁用 ] [ 选项 ] 全部窗口");
}

TEST_F(PanelTest, ToggleFollowsASwitchMadeElsewhere) {
    // The monitor switched the tool off since the last frame: the button
    // switches it back on, it does not force a state of its own.
    frame();
    key_config.toggle_tool_enabled();
    point_at(last.find("禁用")->center());
    EXPECT_EQ(last.lines()[0], "工具状态：已禁用 [ 启用 ] [ 选项 ] 全部窗口");
    press_and_release();
    step();
    EXPECT_TRUE(key_config.tool_enabled.load());
}

TEST_F(PanelTest, RadioButtonsSetTheDunkTypeAndSave) {
    click("双手隔扣");
    EXPECT_EQ(key_config.dunk_type.load(), DunkType::Double);
    EXPECT_NE(folder.read_file().find("\"dunk_type\": \"double\""), std::string::npos);
    frame();
    EXPECT_EQ(last.lines()[3], "( ) 单手隔扣 (x) 双手隔扣");

    // The active one again: the same value is written again.
    std::filesystem::remove(folder.file());
    click("双手隔扣");
    EXPECT_EQ(key_config.dunk_type.load(), DunkType::Double);
    EXPECT_NE(folder.read_file().find("\"dunk_type\": \"double\""), std::string::npos);

    click("单手隔扣");
    EXPECT_EQ(key_config.dunk_type.load(), DunkType::Single);
    EXPECT_EQ(folder.read_file(), test_support::default_file);
}

TEST_F(PanelTest, EachRebindButtonOpensThePopupTitledWithItsLabel) {
    struct Row {
        const char* label;
        const char* current;
    };
    const Row rows[] = {
        {"设置特殊方向键上键", "当前选择：Z"}, {"设置特殊方向键下键", "当前选择：X"},
        {"设置隔扣类型切换键", "当前选择：F2"}, {"设置快捷键", "当前选择：R"},
        {"设置工具开关键", "当前选择：F1"}, {"设置加速键", "当前选择：Shift"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        click(row.label);
        frame();
        ImGuiWindow* popup = window_named(row.label);
        ASSERT_NE(popup, nullptr);
        EXPECT_TRUE(popup->Active);
        EXPECT_TRUE(popup->Flags & ImGuiWindowFlags_Modal);
        EXPECT_TRUE(popup->Flags & ImGuiWindowFlags_AlwaysAutoResize);
        const headless::Item* cancel = last.find("取消");
        ASSERT_NE(cancel, nullptr);
        EXPECT_EQ(cancel->window, row.label);
        const Lines lines = last.lines();
        const auto prompt = std::find(lines.begin(), lines.end(), "请按下要使用的按键……");
        ASSERT_NE(prompt, lines.end());
        ASSERT_LT(prompt + 2, lines.end());
        EXPECT_EQ(*(prompt + 1), row.current);
        // (The log puts items at the same height on one line: the panel's next
        // button may follow.)
        EXPECT_EQ((prompt + 2)->rfind("[ 取消 ]", 0), 0u) << *(prompt + 2);
        EXPECT_TRUE(capture.capturing());

        click("取消");
        frame();
        EXPECT_FALSE(window_named(row.label)->Active);
        EXPECT_FALSE(capture.capturing());
        world.sleep(300);  // let the stopped capture thread end
    }
    EXPECT_TRUE(world.live_threads().empty());
}

// The warning names both keys: the shortcut and the key the tool presses
// that it collides with (whichever of the two was changed last).
TEST_F(PanelTest, WarnsWhileTheShortcutIsAKeyTheToolPressesItself) {
    const auto warning = [](const char* shortcut, const char* other, const char* other_key) {
        return std::string("注意：快捷键（") + shortcut + "）与" + other + "（" + other_key + "）是同一个键，请换掉其中一个。";
    };
    struct Case {
        const char* name;
        std::int32_t shortcut, boost, dunk_1, dunk_2;
        std::string warning;  // empty: none
    };
    const Case cases[] = {
        {"defaults", 82, 16, 90, 88, ""},
        {"shortcut is the boost key", 16, 16, 90, 88, warning("Shift", "加速键", "Shift")},
        {"boost key changed to the shortcut", 82, 82, 90, 88, warning("R", "加速键", "R")},
        {"left shift reads down with the generic boost key", 160, 16, 90, 88, warning("Shift", "加速键", "Shift")},
        {"generic shift reads down with a right shift boost key", 16, 161, 90, 88,
         warning("Shift", "加速键", "Right Shift")},
        {"shortcut is the tapped key", 90, 16, 90, 88, warning("Z", "特殊方向键上键", "Z")},
        {"held key changed to the shortcut", 82, 16, 90, 82, warning("R", "特殊方向键下键", "R")},
        {"boost key beyond 8 bits is sent as its low byte", 16, 256 + 16, 90, 88, warning("Shift", "加速键", "")},
        {"right ctrl is not left ctrl", 163, 162, 90, 88, ""},
    };
    for (const Case& c : cases) {
        key_config.shortcut_key = c.shortcut;
        key_config.boost_key = c.boost;
        key_config.dunk_key_1 = c.dunk_1;
        key_config.dunk_key_2 = c.dunk_2;
        frame();
        const Lines lines = last.lines();
        // At the top, where the window shows it at its default size (it used
        // to sit under the key list, below the bottom edge).
        if (c.warning.empty()) {
            EXPECT_EQ(lines.front().rfind("注意", 0), std::string::npos) << c.name;
        } else {
            EXPECT_EQ(lines.front(), c.warning) << c.name;
        }
    }
}

// With the program's font, an announcement and both warnings shown, the
// warnings end inside the default window's client area: 600 px less the
// ~25 px a window manager's frame takes.
TEST(PanelLayout, WarningsFitTheDefaultWindowWithTheProgramsFont) {
    sim::World world;
    test_support::ConfigFolder folder;
    test_support::reset_key_config();
    software_info = SoftwareInfo{};
    software_info.announcement = std::string(400, 'x');
    key_config.shortcut_key = 16;  // the boost key: the tool would feed itself
    std::filesystem::create_directories(folder.file());  // a folder in the file's place: saves fail
    ConfigStore::save();
    ASSERT_TRUE(ConfigStore::save_failing());
    (void)sim::take_diagnostics();

    ImGuiContext* ctx = headless::create_program_font_context(ImVec2(400, 600));
    ASSERT_NE(ctx, nullptr) << "font " << HOOPWRIGHT_TEST_CJK_FONT;
    KeyCapture capture;
    headless::begin_logged_frame();
    ControlPanel::draw(capture);
    const headless::Frame f = headless::end_logged_frame();
    const Lines lines = f.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "注意：快捷键（Shift）与加速键（Shift）是同一个键，请换掉其中一个。");
    EXPECT_EQ(lines[1], ControlPanel::warning_not_saved);

    // Both drawn in their colour, inside the window.
    ImGuiWindow* panel = ImGui::FindWindowByName("控制面板");
    ASSERT_NE(panel, nullptr);
    float left = 1e9f, right = -1e9f, bottom = -1e9f;
    for (const ImDrawVert& v : panel->DrawList->VtxBuffer) {
        if (v.col != IM_COL32(255, 102, 77, 255)) continue;
        left = std::min(left, v.pos.x);
        right = std::max(right, v.pos.x);
        bottom = std::max(bottom, v.pos.y);
    }
    EXPECT_GE(left, 0.0f);
    EXPECT_LE(right, 400.0f);
    EXPECT_GT(bottom, 0.0f);
    EXPECT_LE(bottom, 600.0f - 25.0f);
    ImGui::DestroyContext(ctx);
    software_info = SoftwareInfo{};
    std::filesystem::remove(folder.file());
    ConfigStore::save();  // the episode ends: later panels show no warning
    ASSERT_FALSE(ConfigStore::save_failing());
    (void)sim::take_diagnostics();
}

// The default window's client area is 400 x 600 less its frame: Windows'
// overlapped frame takes 16 x 39 at 100 % scaling, a Linux window manager's
// title about 25 px. With the program's font, every line is inside it; with
// an announcement on top (or the warnings) the lines below the fold are
// reached by the wheel, and the bar shows there is more.
TEST(PanelLayout, EveryLineFitsTheDefaultWindowOrTheWheelAndBarReachIt) {
    sim::World world;
    test_support::ConfigFolder folder;
    test_support::reset_key_config();
    for (const ImVec2 client : {ImVec2(384, 561), ImVec2(400, 575)}) {
        SCOPED_TRACE(client.y);
        software_info = SoftwareInfo{};
        software_info.version = "0.1.0";
        ImGuiContext* ctx = headless::create_program_font_context(client);
        ASSERT_NE(ctx, nullptr) << "font " << HOOPWRIGHT_TEST_CJK_FONT;
        KeyCapture capture;
        const auto frames = [&capture](int n) {
            headless::Frame f;
            for (int i = 0; i < n; ++i) {
                headless::begin_logged_frame();
                ControlPanel::draw(capture);
                f = headless::end_logged_frame();
            }
            return f;
        };
        const headless::Frame plain = frames(3);
        ImGuiWindow* panel = ImGui::FindWindowByName("控制面板");
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(plain.lines().back(), "作者：Tarnwell");
        EXPECT_FALSE(panel->ScrollbarY);
        EXPECT_EQ(panel->ScrollMax.y, 0.0f);
        EXPECT_LE(panel->ContentSize.y + 2 * ImGui::GetStyle().WindowPadding.y, client.y);

        software_info.announcement = "今晚 20:00 至 22:00 服务器维护，维护期间无法获取公告。";
        frames(3);
        EXPECT_TRUE(panel->ScrollbarY);
        ASSERT_GT(panel->ScrollMax.y, 0.0f);
        EXPECT_EQ(panel->Scroll.y, 0.0f);
        // The wheel over the key list (outside the announcement's box).
        ImGui::GetIO().AddMousePosEvent(client.x / 2, client.y - 40);
        ImGui::GetIO().AddMouseWheelEvent(0.0f, -10.0f);
        frames(3);
        EXPECT_EQ(panel->Scroll.y, panel->ScrollMax.y);
        ImGui::DestroyContext(ctx);
    }
    software_info = SoftwareInfo{};
}

// A save that fails says so in the panel until one succeeds, and on the
// error stream once per episode.
TEST_F(PanelTest, AFailedSaveIsShownUntilASaveSucceeds) {
    (void)sim::take_diagnostics();
    std::filesystem::create_directories(folder.file());  // a folder in the file's place
    frame();
    EXPECT_EQ(last.lines().front().rfind("工具状态：", 0), 0u);
    click("禁用");
    click("启用");
    frame();
    EXPECT_EQ(last.lines().front(), ControlPanel::warning_not_saved);
    EXPECT_EQ(sim::take_diagnostics(),
              std::vector<std::string>{"设置无法保存到文件：" + folder.file().string()});
    std::filesystem::remove(folder.file());
    click("禁用");
    frame();
    EXPECT_EQ(last.lines().front().rfind("工具状态：", 0), 0u);
    EXPECT_NE(folder.read_file().find("\"tool_enabled\": false"), std::string::npos);
    EXPECT_EQ(sim::take_diagnostics(), std::vector<std::string>{});
}

// A keyboard backend refused its devices: the panel says what the player
// can do, at the top, for the run.
TEST_F(PanelTest, RefusedKeyboardsAreExplainedAtTheTop) {
    sim::set_input_status({"X11", "内核输入设备不可用，改用 X11", input_choice::input_group_line, true, -1, true});
    frame();
    const auto lines = last.lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "无法读取键盘设备: 请把当前用户加入 input 组后重新登录");
    EXPECT_EQ(lines[1], "--------------------------------");
    EXPECT_EQ(lines[2].rfind("工具状态：", 0), 0u) << lines[2];
    sim::set_input_status({"sim", "", "", true, -1, false});
    frame();
    EXPECT_EQ(last.lines().front().rfind("工具状态：", 0), 0u);
}

// What the start-up load could not use is said at the top of the panel for
// the whole run, in the words of the error stream, and the panel still fits
// the default window with the program's font: its last line ends inside the
// client area (600 px less a window manager's ~25 px frame).
TEST(PanelLayout, LoadWarningsHeadThePanelForTheRun) {
    sim::World world;
    test_support::ConfigFolder folder;
    test_support::reset_key_config();
    software_info = SoftwareInfo{};
    folder.write_file("{\"boost_key\": 17,}");                            // a typing slip
    std::filesystem::create_directories(folder.dir() / "hoopwright_settings.json");  // cannot be opened
    ConfigStore::load();
    OptionsStore::load();
    (void)sim::take_diagnostics();

    ImGuiContext* ctx = headless::create_program_font_context(ImVec2(400, 600));
    ASSERT_NE(ctx, nullptr) << "font " << HOOPWRIGHT_TEST_CJK_FONT;
    KeyCapture capture;
    for (int frame = 0; frame < 2; ++frame) {
        headless::begin_logged_frame();
        ControlPanel::draw(capture);
        const headless::Frame f = headless::end_logged_frame();
        const Lines lines = f.lines();
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], "注意：配置文件无法使用，已改用默认设置；原文件另存为 dunk_config.json.bad");
        EXPECT_EQ(lines[1], "注意：选项文件无法打开，已改用默认选项；原文件保留，暂不覆盖");
        EXPECT_EQ(lines[2], "--------------------------------");
        const ImGuiWindow* panel = ImGui::FindWindowByName("控制面板");
        ASSERT_NE(panel, nullptr);
        EXPECT_LE(panel->DC.CursorMaxPos.y, 600.0f - 25.0f);  // 548 px here
        // A change made meanwhile is saved (the configuration was rewritten
        // once kept aside); the lines stay.
        if (frame == 0) Switches::toggle_tool();
    }
    EXPECT_NE(folder.read_file().find("\"tool_enabled\": false"), std::string::npos);
    ImGui::DestroyContext(ctx);
    player_options.reset();
    test_support::reset_key_config();
    (void)sim::take_diagnostics();
}
