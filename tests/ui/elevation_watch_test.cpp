// A window run as administrator in front: how often the watch asks the
// system, which window it warns of (the game, when one is chosen), when it
// writes its diagnostic line, and the warning and restart button it puts at
// the top of the panel. Virtual time; the sim answers as the test says.
#include "config/player_options.h"
#include "ui_fixture.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

namespace {

using Level = platform::ForegroundLevel;
using Warning = ElevationWatch::Warning;
using Lines = std::vector<std::string>;

const std::string game_warning = "警告：游戏以管理员身份运行，本工具的按键无法送达。";
const std::string front_warning = "警告：前台程序以管理员身份运行，本工具的按键无法送达。";
const std::string restart_button = "以管理员身份重新启动";
const std::string diagnostic = "前台程序以管理员身份运行，本工具的按键无法送达";

class ElevationTest : public PanelTest {
protected:
    ElevationTest() { no_game_and_nothing_in_front(); }
    ~ElevationTest() override { no_game_and_nothing_in_front(); }
    static void no_game_and_nothing_in_front() {
        player_options.reset();
        sim::set_foreground_program("");
    }

    bool warns() const { return elevation.warning() != Warning::none; }

    // The shell's loop in miniature: a poll every `step_ms` until `t`.
    void poll_until(std::int64_t t, std::int64_t step_ms = 10) {
        while (world.now() + step_ms <= t) {
            world.sleep(step_ms);
            elevation.poll(world.now());
        }
    }

    // Polled at once, then a frame of the panel.
    const headless::Frame& elevated_panel() {
        sim::set_foreground_level(Level::higher);
        elevation.poll(world.now());
        return frame();
    }
};

TEST_F(ElevationTest, AsksAtTheFirstPollThenEvery500Milliseconds) {
    sim::take_diagnostics();
    const int before = sim::foreground_queries();
    std::vector<std::int64_t> asked;
    for (std::int64_t t = 0; t <= 2000; t += 10) {
        world.sleep_until(t);
        elevation.poll(world.now());
        if (sim::foreground_queries() - before > static_cast<int>(asked.size())) asked.push_back(t);
    }
    EXPECT_EQ(asked, (std::vector<std::int64_t>{0, 500, 1000, 1500, 2000}));

    // An irregular loop (idle waits of different lengths): never two asks
    // less than 500 ms apart, and the first poll at or after the due time asks.
    asked.clear();
    const int mid = sim::foreground_queries();
    for (std::int64_t t : {2005, 2480, 2499, 2500, 2999, 3100, 3590, 3601, 4200}) {
        world.sleep_until(t);
        elevation.poll(world.now());
        if (sim::foreground_queries() - mid > static_cast<int>(asked.size())) asked.push_back(t);
    }
    EXPECT_EQ(asked, (std::vector<std::int64_t>{2500, 3100, 3601, 4200}));
    EXPECT_TRUE(sim::take_diagnostics().empty());
    // What the shell waits before asking again: the rest of the interval.
    EXPECT_EQ(elevation.ms_until_next_ask(4200), 500);
    EXPECT_EQ(elevation.ms_until_next_ask(4650), 50);
    EXPECT_EQ(elevation.ms_until_next_ask(4700), 0);
    EXPECT_EQ(ElevationWatch().ms_until_next_ask(0), 0) << "never asked: due at once";
}

TEST_F(ElevationTest, OneDiagnosticLinePerEpisodeAndThePanelKeepsItsAnswer) {
    // What the system answers from each time on, and what the watch then
    // reports at each ask (every 500 ms from 0).
    struct Change {
        std::int64_t from_ms;
        Level level;
    };
    const Change changes[] = {
        {0, Level::not_higher},
        {1000, Level::higher},      // the game comes to the front: episode 1
        {1200, Level::unknown},     // the user looks at the panel: it stays
        {2000, Level::higher},      // back to the game: still episode 1
        {3000, Level::not_higher},  // another program: the episode ends
        {3700, Level::higher},      // the game again, seen at the next ask: episode 2
        {4600, Level::unknown},     // no foreground window while switching
    };
    sim::take_diagnostics();
    std::vector<std::int64_t> lines_at;
    std::vector<std::pair<std::int64_t, bool>> state_changes;
    bool state = warns();
    EXPECT_FALSE(state);
    std::size_t next = 0;
    for (std::int64_t t = 0; t <= 5000; t += 10) {
        world.sleep_until(t);
        while (next < std::size(changes) && changes[next].from_ms <= t) sim::set_foreground_level(changes[next++].level);
        elevation.poll(world.now());
        for (const std::string& line : sim::take_diagnostics()) {
            EXPECT_EQ(line, diagnostic);
            lines_at.push_back(t);
        }
        if (warns() != state) {
            state = !state;
            state_changes.emplace_back(t, state);
        }
    }
    EXPECT_EQ(lines_at, (std::vector<std::int64_t>{1000, 4000}));
    EXPECT_EQ(state_changes,
              (std::vector<std::pair<std::int64_t, bool>>{{1000, true}, {3000, false}, {4000, true}}));
}

TEST_F(ElevationTest, NoWarningWhileTheForegroundIsNotAbove) {
    software_info.announcement = "公告";
    for (Level level : {Level::not_higher, Level::unknown}) {
        sim::set_foreground_level(level);
        elevation.poll(world.now());
        poll_until(world.now() + 600);
        frame();
        EXPECT_EQ(last.lines().front(), "软件公告：");
        EXPECT_EQ(last.find(restart_button), nullptr);
    }
}

// Which window the panel warns of: with a game chosen only the game, named
// as the game filter names it; without one the window in front, whichever
// it is. The stderr line is true of both.
TEST_F(ElevationTest, WarnsOfTheGameWhenOneIsChosenElseOfTheWindowInFront) {
    struct Case {
        const char* game;        // the player's choice ("" = none)
        const char* foreground;  // the program in front
        Level level;
        Warning warning;
    };
    const Case cases[] = {
        {"", "Taskmgr.exe", Level::higher, Warning::window_in_front},
        {"", "", Level::higher, Warning::window_in_front},  // its name unreadable: still in front
        {"", "nba2k.exe", Level::not_higher, Warning::none},
        {"nba2k.exe", "nba2k.exe", Level::higher, Warning::game},
        {"nba2k.exe", "NBA2K.EXE", Level::higher, Warning::game},
        {"NBA2K.exe", "nba2k.EXE", Level::higher, Warning::game},
        {"nba2k.exe", "Taskmgr.exe", Level::higher, Warning::none},  // the tool acts only in the game
        {"nba2k.exe", "cmd.exe", Level::higher, Warning::none},
        {"nba2k.exe", "", Level::higher, Warning::none},  // not known to be the game
        {"nba2k.exe", "nba2k.exe.old", Level::higher, Warning::none},
        {"nba2k.exe", "nba2k.exe", Level::not_higher, Warning::none},
    };
    software_info.announcement = "公告";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.game) + " / " + c.foreground);
        player_options.set_game_program(c.game);
        sim::set_foreground_program(c.foreground);
        sim::set_foreground_level(c.level);
        ElevationWatch watch;
        sim::take_diagnostics();
        watch.poll(world.now());
        EXPECT_EQ(watch.warning(), c.warning);
        EXPECT_EQ(sim::take_diagnostics(),
                  c.warning == Warning::none ? Lines{} : Lines{diagnostic});

        // What the panel shows for it.
        gui.begin_frame();
        ControlPanel::draw(capture, &watch);
        last = gui.end_frame();
        const Lines lines = last.lines();
        ASSERT_GE(lines.size(), 2u);
        if (c.warning == Warning::none) {
            EXPECT_EQ(lines[0], "软件公告：");
            EXPECT_EQ(last.find(restart_button), nullptr);
        } else {
            EXPECT_EQ(lines[0], c.warning == Warning::game ? game_warning : front_warning);
            EXPECT_EQ(lines[1], "[ " + restart_button + " ]");
        }
    }
}

// The choice applies at once to the window last seen in front, even while
// the user looks at the panel (which the system cannot tell about).
TEST_F(ElevationTest, AGameChosenWhileThePanelIsInFrontAppliesToTheLastWindowSeen) {
    sim::set_foreground_program("Taskmgr.exe");
    sim::set_foreground_level(Level::higher);
    elevation.poll(world.now());
    EXPECT_EQ(elevation.warning(), Warning::window_in_front);

    sim::set_foreground_level(Level::unknown);  // the panel in front
    poll_until(world.now() + 500);
    EXPECT_EQ(elevation.warning(), Warning::window_in_front);
    player_options.set_game_program("nba2k.exe");
    world.sleep(10);
    elevation.poll(world.now());  // after the choice's refresh request, without asking the system
    EXPECT_EQ(elevation.warning(), Warning::none);
    player_options.set_game_program("");
    world.sleep(10);
    elevation.poll(world.now());
    EXPECT_EQ(elevation.warning(), Warning::window_in_front);

    // The game, run as administrator, comes to the front.
    player_options.set_game_program("nba2k.exe");
    sim::set_foreground_program("nba2k.exe");
    sim::set_foreground_level(Level::higher);
    poll_until(world.now() + 500);
    EXPECT_EQ(elevation.warning(), Warning::game);
}

TEST_F(ElevationTest, WarningAndRestartButtonHeadThePanelAboveTheAnnouncement) {
    software_info.announcement = "公告";
    elevated_panel();
    const Lines lines = last.lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + 4),
              (Lines{front_warning, "[ " + restart_button + " ]", "--------------------------------", "软件公告："}));

    // Drawn in red; on a narrow panel it wraps onto more lines instead of
    // running off the edge.
    ImGuiWindow* panel = ImGui::FindWindowByName("控制面板");
    ASSERT_NE(panel, nullptr);
    const auto red_rows = [&] {
        float top = 1e9f, bottom = -1e9f;
        for (const ImDrawVert& v : panel->DrawList->VtxBuffer) {
            if (v.col != IM_COL32(255, 77, 77, 255)) continue;
            top = std::min(top, v.pos.y);
            bottom = std::max(bottom, v.pos.y);
        }
        return bottom < top ? 0 : static_cast<int>((bottom - top) / ImGui::GetFontSize() + 0.5f);
    };
    EXPECT_GE(red_rows(), 1);
    ImGui::GetIO().DisplaySize = ImVec2(120, 600);
    frame();
    EXPECT_GE(red_rows(), 2);
    ImGui::GetIO().DisplaySize = ImVec2(400, 600);

    // The game leaves the front: the panel is as before.
    sim::set_foreground_level(Level::not_higher);
    poll_until(world.now() + 500);
    frame();
    EXPECT_EQ(last.lines().front(), "软件公告：");
}

TEST_F(ElevationTest, RestartStartedAsksTheShellToQuit) {
    sim::set_restart_elevated_answer(true);
    elevated_panel();
    const int before = sim::restart_elevated_calls();
    click(restart_button);
    EXPECT_EQ(sim::restart_elevated_calls() - before, 1);
    EXPECT_TRUE(elevation.quit_requested());
    // A second click while the window closes starts no second copy.
    click(restart_button);
    EXPECT_EQ(sim::restart_elevated_calls() - before, 1);
    EXPECT_TRUE(elevation.quit_requested());
}

TEST_F(ElevationTest, RestartRefusedChangesNothing) {
    sim::set_restart_elevated_answer(false);  // the user said no, or it failed
    elevated_panel();
    const Lines shown = last.lines();
    const int before = sim::restart_elevated_calls();
    click(restart_button);
    EXPECT_EQ(sim::restart_elevated_calls() - before, 1);
    EXPECT_FALSE(elevation.quit_requested());
    EXPECT_TRUE(warns());
    frame();
    EXPECT_EQ(last.lines(), shown);
    // It may be tried again.
    click(restart_button);
    EXPECT_EQ(sim::restart_elevated_calls() - before, 2);
}

}  // namespace
