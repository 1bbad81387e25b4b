// The program skeleton with the headless RenderWindow: start-up order, the
// frame loop's message/frame/idle rules, and the shutdown order.
#include "app/app_shell.h"

#include "config/key_config.h"
#include "feedback/panel_refresh.h"
#include "headless_window.h"
#include "info/software_info.h"
#include "feedback/sound_cues.h"
#include "macro/game_filter.h"
#include "config/player_options.h"
#include "sim_world.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {

using headless::window_script;
using headless::WindowEvent;
using Calls = std::vector<std::string>;

// The calls with the repeated frame/wait entries of the running loop folded.
Calls folded(const Calls& calls) {
    Calls out;
    for (const auto& c : calls) {
        if (!out.empty() && out.back() == c && (c == "frame" || c.rfind("wait", 0) == 0)) continue;
        out.push_back(c);
    }
    return out;
}

// Mouse input for a click on the item labelled `label` of the last frame,
// spread over the frames `first`, `first + 1`, `first + 2`.
void click_in_frame(int frame, int first, const std::string& label) {
    const headless::Item* item = window_script().last_frame.find(label);
    if (!item) return;
    ImGuiIO& io = ImGui::GetIO();
    if (frame == first) io.AddMousePosEvent(item->center().x, item->center().y);
    if (frame == first + 1) io.AddMouseButtonEvent(0, true);
    if (frame == first + 2) io.AddMouseButtonEvent(0, false);
}

}  // namespace

class ShellTest : public ::testing::Test {
protected:
    ShellTest() {
        window_script() = headless::WindowScript{};
        test_support::reset_key_config();
        software_info = SoftwareInfo{};
        // Whatever an earlier test left in front: nothing above us here.
        sim::set_foreground_level(platform::ForegroundLevel::not_higher);
    }
    ~ShellTest() override {
        window_script() = headless::WindowScript{};
        sim::set_instance_claim(platform::InstanceClaim::held);
        sim::set_running_window(true);
        sim::take_instance_calls();
    }

    sim::World world;
    test_support::ConfigFolder folder;
};

TEST_F(ShellTest, EnterTapComesFirstThenConfigWindowAndMonitor) {
    auto& script = window_script();
    std::vector<sim::KeyEvent> events_at_first_frame;
    bool file_at_first_frame = false;
    std::vector<std::string> threads_at_first_frame;
    std::int64_t first_frame_at = -1;
    script.before_frame = [&](int frame) {
        if (frame == 0) {
            first_frame_at = world.now();
            events_at_first_frame = world.events();
            file_at_first_frame = std::filesystem::exists(folder.file());
            threads_at_first_frame = world.live_threads();
        }
        if (frame == 3) script.close_requested = true;
    };
    Calls threads_at_gui_shutdown{"unset"};
    script.on_shutdown_gui = [&] { threads_at_gui_shutdown = world.live_threads(); };

    EXPECT_EQ(program_main(), 0);

    ASSERT_EQ(events_at_first_frame.size(), 2u);
    const sim::KeyEvent& down = events_at_first_frame[0];
    const sim::KeyEvent& up = events_at_first_frame[1];
    EXPECT_EQ(down.t, 2000);
    EXPECT_EQ(down.vk, 13);
    EXPECT_EQ(down.scan, 0x1C);
    EXPECT_EQ(down.flags, 0x1u);
    EXPECT_EQ(up.t, 2000);
    EXPECT_EQ(up.vk, 13);
    EXPECT_EQ(up.scan, 0x1C);
    EXPECT_EQ(up.flags, 0x3u);
    EXPECT_EQ(first_frame_at, 2000);
    EXPECT_TRUE(file_at_first_frame);  // ConfigStore::load wrote the defaults
    EXPECT_EQ(folder.read_file(), test_support::default_file);
    EXPECT_EQ(threads_at_first_frame, (Calls{"sound", "monitor"}));

    EXPECT_EQ(folded(script.calls), (Calls{"create", "frame", "wait 16", "frame", "wait 16", "frame", "wait 16",
                                           "frame", "quit", "shutdown_gui", "release_device"}));
    EXPECT_TRUE(threads_at_gui_shutdown.empty());
    EXPECT_TRUE(world.live_threads().empty());
}

// A second instance ends before it presses, loads, saves or starts
// anything: it says so on stderr and in a notice (the Windows message box),
// then asks for the first one's window. While the first one has no window yet (its
// start-up pause, its fetch) it says the tool is starting instead of
// pointing at a window that is not there. A mark that cannot be asked never
// blocks a start: the program runs as before and notes it once.
TEST_F(ShellTest, ASecondInstanceEndsAtOnceAndAnUnaskableMarkBlocksNothing) {
    const std::string running_line = "本工具已在运行，本次启动不按任何键，直接退出";
    const std::string notice = "notice Hoopwright 已在运行，请使用已打开的窗口。\n本次启动没有按任何键，直接退出。";
    const std::string starting_line = "本工具正在启动，窗口稍后出现；本次启动不按任何键，直接退出";
    const std::string starting_notice =
        "notice Hoopwright 正在启动，窗口稍后就会出现，请稍候。\n本次启动没有按任何键，直接退出。";
    struct Case {
        const char* name;
        bool running_window;
        platform::InstanceClaim claim;
        const char* why;
        int exit_code;
        std::int64_t ends_at;  // virtual ms
        std::size_t key_events;
        bool window;
        const char* first_line;  // the first diagnostic line, "" for none of ours
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"first instance", true, platform::InstanceClaim::held, "", 0, 2000, 2, true, "", {"claim"}},
        {"another instance runs", true, platform::InstanceClaim::taken, "", 0, 0, 0, false, running_line.c_str(),
         {"claim", "window?", notice, "front"}},
        {"another instance is starting", false, platform::InstanceClaim::taken, "", 0, 0, 0, false,
         starting_line.c_str(), {"claim", "window?", starting_notice}},
        {"the mark cannot be asked", true, platform::InstanceClaim::unavailable,
         "/cfg/hoopwright.lock: Read-only file system", 0, 2000, 2, true,
         "无法确认本工具是否已在运行（/cfg/hoopwright.lock: Read-only file system），照常启动", {"claim"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::ConfigFolder own;  // an unusable file: a load would replace it and keep a .bad
        own.write_file("{ not json");
        auto& script = window_script();
        script = headless::WindowScript{};
        script.before_frame = [&](int) { script.close_requested = true; };
        sim::set_instance_claim(c.claim, c.why);
        sim::set_running_window(c.running_window);
        sim::take_instance_calls();
        sim::take_diagnostics();
        world.clear_events();
        world.press(112);  // F1 held: a running monitor would switch the tool off and save
        const std::int64_t start = world.now();

        EXPECT_EQ(program_main(), c.exit_code);

        const auto events = world.events();
        EXPECT_EQ(events.size(), c.key_events);
        if (!events.empty()) {
            EXPECT_EQ(events.front().t - start, 2000);
        }
        EXPECT_EQ(c.window, !script.calls.empty() && script.calls.front() == "create");
        EXPECT_EQ(sim::take_instance_calls(), c.calls);
        const auto lines = sim::take_diagnostics();
        const bool ours_first = !lines.empty() && lines.front() == c.first_line;
        EXPECT_TRUE(*c.first_line ? ours_first : std::none_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("本工具") != std::string::npos;
        }));
        if (c.claim == platform::InstanceClaim::taken) {
            EXPECT_EQ(world.now(), start);
            EXPECT_EQ(lines, std::vector<std::string>{c.first_line});
            EXPECT_EQ(own.read_file(), "{ not json");
            EXPECT_FALSE(std::filesystem::exists(own.dir() / "dunk_config.json.bad"));
            EXPECT_FALSE(std::filesystem::exists(own.dir() / "hoopwright_settings.json"));
            EXPECT_TRUE(key_config.tool_enabled.load());
        } else {
            EXPECT_NE(own.read_file(), "{ not json");  // loaded: replaced by the defaults
        }
        world.release(112);
        EXPECT_TRUE(world.live_threads().empty());
        test_support::reset_key_config();
    }
}

TEST_F(ShellTest, WaitingMessagesAreHandledOneAtATimeBeforeAFrame) {
    auto& script = window_script();
    script.queued_messages = 3;
    script.before_frame = [&](int frame) {
        if (frame == 0) script.queued_messages = 1;
        if (frame == 1) script.close_requested = true;
    };
    AppShell shell;
    EXPECT_EQ(shell.run(nullptr), 0);
    EXPECT_EQ(script.calls, (Calls{"create", "message", "message", "message", "frame", "message", "wait 16",
                                   "frame", "quit", "shutdown_gui", "release_device"}));
}

// Minimised, the panel draws nothing and its wait has no timeout: the
// restore ends it and asks for the picture.
TEST_F(ShellTest, MinimisedWindowDrawsNothingUntilRestored) {
    auto& script = window_script();
    std::int64_t first_frame_at = -1;
    script.before_frame = [&](int frame) {
        if (frame == 0) first_frame_at = world.now();
        if (frame == 1) script.close_requested = true;
    };
    const auto start = world.now();
    // Minimised from the start, restored half a second later.
    script.events = {{start, WindowEvent::minimise}, {start + 500, WindowEvent::restore}};
    AppShell shell;
    EXPECT_EQ(shell.run(nullptr), 0);
    EXPECT_EQ(first_frame_at, start + 500);
    EXPECT_EQ(script.calls, (Calls{"create", "message", "woken after 500", "message", "frame", "wait 16", "frame",
                                   "quit", "shutdown_gui", "release_device"}));
    EXPECT_EQ(script.present_times, (std::vector<std::int64_t>{start + 500}));
}

TEST_F(ShellTest, FailedCreateEndsWithOneAndNeverStartsTheMonitor) {
    auto& script = window_script();
    script.create_result = false;
    world.press(112);  // F1: a running monitor would switch the tool off
    AppShell shell;
    EXPECT_EQ(shell.run(nullptr), 1);
    world.sleep(50);
    EXPECT_EQ(script.calls, (Calls{"create", "shutdown_gui", "release_device"}));
    EXPECT_TRUE(key_config.tool_enabled.load());
    EXPECT_TRUE(world.live_threads().empty());
}

// Each way start-up can fail ends with 1 and says what failed, once on
// stderr and once to a user without a console.
TEST_F(ShellTest, StartupFailuresSayWhatFailed) {
    struct Case {
        const char* name;
        bool create, backends;
        int refused_threads;
        const char* line;
    };
    const Case cases[] = {
        {"window or device", false, true, 0, "启动失败：no window (scripted)"},
        {"GUI backend", true, false, 0, "启动失败：the GUI backend could not be set up (scripted)"},
        {"monitor thread (after the cue player)", true, true, 2, "启动失败：the hotkey monitor thread could not be started"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& script = window_script();
        script = headless::WindowScript{};
        script.create_result = c.create;
        script.backends_result = c.backends;
        world.refuse_thread_starts(c.refused_threads);
        sim::take_diagnostics();
        {
            AppShell shell;
            EXPECT_EQ(shell.run(nullptr), 1);
            EXPECT_FALSE(shell.monitor.worker_running.load());
        }
        // After the information fetch's own line (no server here).
        const auto lines = sim::take_diagnostics();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.line);
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("启动失败", 0) == 0; }), 1);
        EXPECT_EQ(script.startup_failure, c.line);
        EXPECT_EQ(script.frames, 0);
        EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
        EXPECT_TRUE(world.live_threads().empty());
    }
}

TEST_F(ShellTest, WindowIsTitledWithTheVersionAt400By600) {
    auto& script = window_script();
    software_info.version = "版本 2.0";  // no server here: set as a fetch would
    script.close_requested = true;
    AppShell shell;
    // The fetch (no server) empties nothing it did not get: the title keeps
    // whatever version the record holds.
    EXPECT_EQ(shell.run(nullptr), 0);
    EXPECT_EQ(script.placement.title, "Hoopwright - " + software_info.version);
    EXPECT_EQ(script.placement.x, 100);
    EXPECT_EQ(script.placement.y, 100);
    EXPECT_EQ(script.placement.width, 400);
    EXPECT_EQ(script.placement.height, 600);
}

// The pacing rule itself, in virtual time: sixteen milliseconds between
// frames while the user is busy with the window, none after a second
// without input, and back at once when input comes.
TEST_F(ShellTest, FramesStopAfterAQuietSecondAndInputWakesTheWaitAtOnce) {
    auto& script = window_script();
    std::int64_t loop_start = -1;
    script.before_frame = [&](int frame) {
        if (frame == 0) {
            loop_start = world.now();
            script.events.push_back({loop_start + 1450, WindowEvent::input});  // a click in the middle of the rest
        }
        if (world.now() >= loop_start + 1600) script.close_requested = true;
    };
    AppShell shell;
    EXPECT_EQ(shell.run(nullptr), 0);

    std::vector<std::int64_t> gaps;
    for (std::size_t i = 1; i < script.frame_times.size(); ++i) {
        gaps.push_back(script.frame_times[i] - script.frame_times[i - 1]);
    }
    // Frames 0..62 are 16 ms apart (the last at 992); at 1008 a second has
    // passed without input and nothing changed: the loop rests with no
    // timeout. The click at 1450 wakes it and a frame is drawn in the same
    // millisecond, then every 16 ms again.
    std::vector<std::int64_t> expected(62, 16);
    expected.push_back(458);  // 992 → 1450
    while (script.frame_times[expected.size()] < loop_start + 1600) expected.push_back(16);
    EXPECT_EQ(gaps, expected);
    const auto woken = std::find(script.calls.begin(), script.calls.end(), "woken after 442");
    ASSERT_NE(woken, script.calls.end());
    EXPECT_EQ(*(woken - 1), "wait 16");  // 992 → 1008, then the rest
    EXPECT_EQ(*(woken + 1), "message");
    EXPECT_EQ(*(woken + 2), "frame");
}

TEST_F(ShellTest, MonitorThreadThatCannotStartEndsWithOne) {
    auto& script = window_script();
    // The sound-cue player's (not fatal) and the monitor's.
    world.refuse_thread_starts(2);
    AppShell shell;
    EXPECT_EQ(shell.run(nullptr), 1);
    EXPECT_EQ(script.calls, (Calls{"create", "shutdown_gui", "release_device"}));
    EXPECT_FALSE(shell.monitor.worker_running.load());
    EXPECT_TRUE(world.live_threads().empty());
}

TEST_F(ShellTest, ClosingWithAPopupOpenEndsTheCaptureBeforeTheGui) {
    auto& script = window_script();
    AppShell shell;
    bool capturing_at_last_frame = false;
    bool capturing_at_gui_shutdown = true;
    Calls threads_at_last_frame;
    Calls threads_at_gui_shutdown{"unset"};
    // The popup opens in frame 3; the window closes after frame 20, while the
    // capture thread is polling.
    script.before_frame = [&](int frame) {
        click_in_frame(frame, 1, "设置快捷键");
        if (frame == 20) script.close_requested = true;
    };
    script.after_frame = [&](const headless::Frame&) {
        capturing_at_last_frame = shell.key_capture.capturing();
        threads_at_last_frame = world.live_threads();
    };
    script.on_shutdown_gui = [&] {
        capturing_at_gui_shutdown = shell.key_capture.capturing();
        threads_at_gui_shutdown = world.live_threads();
    };
    EXPECT_EQ(shell.run(nullptr), 0);
    EXPECT_TRUE(capturing_at_last_frame);
    EXPECT_EQ(threads_at_last_frame, (Calls{"sound", "monitor", "capture"}));
    EXPECT_FALSE(capturing_at_gui_shutdown);
    EXPECT_TRUE(threads_at_gui_shutdown.empty());
    EXPECT_EQ(key_config.shortcut_key.load(), 82);  // the field keeps its value
}

TEST_F(ShellTest, ClosingWhileTheShortcutIsHeldLetsGoOfEveryKey) {
    auto& script = window_script();
    script.before_frame = [&](int frame) {
        if (frame == 1) world.press('R');
        if (frame == 20) script.close_requested = true;
    };
    AppShell shell;
    EXPECT_EQ(shell.run(nullptr), 0);
    const auto events = world.events();
    std::vector<std::string> lines;
    for (const auto& e : events) lines.push_back((e.down() ? "down " : "up ") + std::to_string(e.vk));
    // Shift held, Z tapped, X held; at exit both held keys get their key-up.
    EXPECT_EQ(lines, (std::vector<std::string>{"down 16", "down 90", "up 90", "down 88", "up 16", "up 88"}));
    for (int vk : {16, 88, 90}) EXPECT_FALSE(world.is_down(vk)) << vk;
    world.release('R');
    EXPECT_TRUE(world.live_threads().empty());
}

// A game run as administrator is in front while the user holds the shortcut:
// the warning heads the panel, the restart button starts the elevated copy,
// and this one closes the normal way, letting go of every key.
TEST_F(ShellTest, RestartAsAdministratorClosesNormallyAndLetsGoOfTheKeys) {
    auto& script = window_script();
    sim::set_foreground_level(platform::ForegroundLevel::higher);
    sim::set_restart_elevated_answer(true);
    const int restarts_before = sim::restart_elevated_calls();
    bool warned = false;
    script.before_frame = [&](int frame) {
        if (frame == 1) world.press('R');
        if (frame >= 20) click_in_frame(frame, 20, "以管理员身份重新启动");
        if (frame == 60) script.close_requested = true;  // only if the restart did not close it
    };
    script.after_frame = [&](const headless::Frame& f) {
        const auto lines = f.lines();
        if (!lines.empty() && lines[0] == "警告：前台程序以管理员身份运行，本工具的按键无法送达。") warned = true;
    };
    AppShell shell;
    EXPECT_EQ(shell.run(nullptr), 0);
    sim::set_foreground_level(platform::ForegroundLevel::not_higher);
    sim::set_restart_elevated_answer(false);
    EXPECT_TRUE(warned);
    EXPECT_EQ(sim::restart_elevated_calls(), restarts_before + 1);
    EXPECT_LT(script.frames, 30) << "the restart closed the window";
    for (int vk : {16, 88, 90}) EXPECT_FALSE(world.is_down(vk)) << vk;
    world.release('R');
    EXPECT_TRUE(world.live_threads().empty());
}

// At rest the panel draws only when a change made elsewhere asks for it:
// it is woken at the virtual time of the request and makes a frame at once;
// a frame that looks different is presented and followed by one more (the
// one after a change that settled), one that looks the same is not
// presented, and the panel rests again.
TEST_F(ShellTest, ChangesMadeElsewhereWakeTheRestingPanel) {
    enum class Source { none, tool_switch, foreground, capture, dunk };
    struct Case {
        const char* name;
        Source source;
        std::vector<std::int64_t> frames;     // frame times - start, after the busy second (last at 992)
        std::vector<std::int64_t> presented;  // frame times - start
    };
    const Case cases[] = {
        {"nothing changes", Source::none, {}, {0}},
        // F1 held 1550..1600: the monitor's pass sees it at once (key changes
        // are signalled) and switches the tool off: the state line changes.
        {"the monitor switches the tool", Source::tool_switch, {1550, 1566}, {0, 1550}},
        // The options popup (closed here) shows the program in front: a frame
        // is made and looks the same.
        {"another program comes in front", Source::foreground, {1550}, {0}},
        // The rebind popup for the boost key is open from the busy second; the
        // capture thread sees F8 at its pass at 1558 and stores it. (The
        // popup's dimmed background fades in over its first frames.)
        {"a key is captured", Source::capture, {1558, 1574},
         {0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 1558}},
        // R held 1550..1800: the release watcher lets X go at its poll at 1810
        // and the timing record has a new dunk (not on the panel itself).
        {"a dunk ends", Source::dunk, {1810}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& script = window_script();
        script = headless::WindowScript{};
        test_support::reset_key_config();
        const std::int64_t start = world.now();
        script.events.push_back({start + 2500, WindowEvent::close});
        std::map<std::int64_t, std::string> text_at;  // frame time - start -> panel text
        script.before_frame = [&](int frame) {
            if (c.source == Source::capture) click_in_frame(frame, 1, "设置加速键");
        };
        script.after_frame = [&](const headless::Frame& f) { text_at[world.now() - start] = f.text; };
        platform::Thread player("player", [&] {
            platform::sleep_ms(1550);
            switch (c.source) {
            case Source::none: break;
            case Source::tool_switch: world.press(112); platform::sleep_ms(50); world.release(112); break;
            case Source::foreground: sim::set_foreground_program("chat.exe"); break;
            case Source::capture: world.press(119); platform::sleep_ms(50); world.release(119); break;
            case Source::dunk: world.press('R'); platform::sleep_ms(250); world.release('R'); break;
            }
        });
        AppShell shell;
        EXPECT_EQ(shell.run(nullptr), 0);
        player.join();
        sim::set_foreground_program("");

        std::vector<std::int64_t> frames, presented;
        for (auto t : script.frame_times) {
            if (t - start > 992) frames.push_back(t - start);
        }
        for (auto t : script.present_times) presented.push_back(t - start);
        EXPECT_EQ(script.frame_times.size(), 63u + c.frames.size());
        EXPECT_EQ(frames, c.frames);
        EXPECT_EQ(presented, c.presented);
        if (c.source == Source::tool_switch) {
            EXPECT_FALSE(key_config.tool_enabled.load());
            EXPECT_NE(text_at.at(1550), text_at.at(992));
            EXPECT_EQ(text_at.at(1566), text_at.at(1550));
        }
        if (c.source == Source::capture) {
            EXPECT_EQ(key_config.boost_key.load(), 119);
            EXPECT_NE(text_at.at(1558), text_at.at(992));
        }
        EXPECT_TRUE(world.live_threads().empty());
    }
}

// Each other reason to draw a frame that looks like the last presented one,
// at rest: exactly that frame is presented, none before or after.
TEST_F(ShellTest, ExposeTextureWorkAndInputEachPresentTheirFrame) {
    enum class Cause { none, expose, new_glyph, input };
    struct Case {
        const char* name;
        Cause cause;
        std::vector<std::int64_t> presented;     // frame times - start
        std::vector<std::int64_t> texture_work;  // presented frames with texture requests
    };
    const Case cases[] = {
        {"nothing", Cause::none, {0}, {0}},
        {"the window system asks for the picture at 1292", Cause::expose, {0, 1292}, {0}},
        // A request from elsewhere at 1292 wakes the panel; its frame adds a
        // glyph to the font atlas and looks the same otherwise.
        {"a glyph is added to the font atlas in the frame at 1292", Cause::new_glyph, {0, 1292}, {0, 1292}},
        // Woken at once; the busy frames after it look the same.
        {"input at 1450", Cause::input, {0, 1450}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& script = window_script();
        script = headless::WindowScript{};
        const std::int64_t start = world.now();
        if (c.cause == Cause::expose) script.events.push_back({start + 1292, WindowEvent::expose});
        if (c.cause == Cause::input) script.events.push_back({start + 1450, WindowEvent::input});
        script.events.push_back({start + 2500, WindowEvent::close});
        script.before_frame = [&](int) {
            const std::int64_t t = world.now() - start;
            if (t == 1292 && c.cause == Cause::new_glyph) {
                // A size the panel never draws: the atlas changes, the frame does not.
                ImGui::GetIO().Fonts->Fonts[0]->GetFontBaked(41.0f)->FindGlyph(U'W');
            }
        };
        platform::Thread requester("requester", [&] {
            platform::sleep_ms(1292);
            if (c.cause == Cause::new_glyph) PanelRefresh::request();
        });
        AppShell shell;
        EXPECT_EQ(shell.run(nullptr), 0);
        requester.join();
        std::vector<std::int64_t> presented, texture_work;
        for (auto t : script.present_times) presented.push_back(t - start);
        for (auto t : script.texture_work_times) texture_work.push_back(t - start);
        EXPECT_EQ(presented, c.presented);
        EXPECT_EQ(texture_work, c.texture_work);
    }
}

// A window nobody can see (covered by another, or minimised) draws nothing,
// not even for a change made elsewhere, until the window system shows it
// again (an expose, a restore); then one frame shows the change.
TEST_F(ShellTest, HiddenWindowDrawsNothingUntilShownAgain) {
    struct Case {
        const char* name;
        WindowEvent hide, show;
        std::int64_t hidden_at, shown_at, changed_at;  // - start; changed_at -1: nothing changes
        std::vector<std::int64_t> frames_from_hiding;  // frame times - start, from hidden_at on
    };
    const Case cases[] = {
        // Covered during the busy second: the frames stop at once (the wait
        // for the next slot is woken at 300) and come back at the expose.
        {"covered while busy", WindowEvent::cover, WindowEvent::expose, 300, 700, -1,
         {700, 716, 732, 748, 764, 780, 796, 812, 828, 844, 860, 876, 892, 908, 924, 940, 956, 972, 988}},
        {"covered at rest, the tool switched meanwhile", WindowEvent::cover, WindowEvent::expose, 1200, 1700, 1300,
         {1700, 1716}},
        {"minimised at rest, the tool switched meanwhile", WindowEvent::minimise, WindowEvent::restore, 1200, 1700, 1300,
         {1700, 1716}},
        {"hidden to the notification area at rest, the tool switched meanwhile", WindowEvent::hide, WindowEvent::show,
         1200, 1700, 1300, {1700, 1716}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& script = window_script();
        script = headless::WindowScript{};
        test_support::reset_key_config();
        // Hidden only while an icon is on show (else it is shown again at once).
        script.tray_result = c.hide == WindowEvent::hide;
        const std::int64_t start = world.now();
        script.events = {{start + c.hidden_at, c.hide}, {start + c.shown_at, c.show}, {start + 2500, WindowEvent::close}};
        std::map<std::int64_t, std::string> text_at;  // frame time - start -> panel text
        script.after_frame = [&](const headless::Frame& f) { text_at[world.now() - start] = f.text; };
        platform::Thread player("player", [&] {
            if (c.changed_at < 0) return;
            platform::sleep_ms(static_cast<std::uint32_t>(c.changed_at));
            world.press(112);  // the monitor switches the tool off
            platform::sleep_ms(50);
            world.release(112);
        });
        AppShell shell;
        EXPECT_EQ(shell.run(nullptr), 0);
        player.join();

        std::vector<std::int64_t> frames;
        for (auto t : script.frame_times) {
            if (t - start >= c.hidden_at) frames.push_back(t - start);
        }
        EXPECT_EQ(frames, c.frames_from_hiding);
        // The first frame after showing is presented (the window system asked).
        EXPECT_NE(std::find(script.present_times.begin(), script.present_times.end(), start + c.shown_at),
                  script.present_times.end());
        if (c.changed_at >= 0) {
            EXPECT_FALSE(key_config.tool_enabled.load());
            EXPECT_NE(text_at.at(c.shown_at).find("已禁用"), std::string::npos);
        }
        EXPECT_TRUE(world.live_threads().empty());
    }
}

// Unseen, the renderer is let go of at once (input while minimised draws
// nothing and makes nothing again); the restore makes it again just before the next frame, which
// recreates the atlas texture and shows what the last frame before showed.
// A restore that fails draws nothing, says so once and is tried again with
// the next frame that is due.
TEST_F(ShellTest, MinimisedWindowLetsGoOfTheRendererUntilRestored) {
    struct Case {
        const char* name;
        std::vector<bool> restore_results;
        std::vector<std::string> renderer_calls;  // times - start
        std::int64_t first_frame;  // after the minimise; then one every slot while the input's second lasts
        std::size_t diagnostic_lines;
    };
    const Case cases[] = {
        {"restored", {}, {"release 1200", "restore 2000"}, 2000, 0},
        {"the first restore fails", {false}, {"release 1200", "restore failed 2000", "restore 2016"}, 2016, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& script = window_script();
        script = headless::WindowScript{};
        sim::take_diagnostics();
        const std::int64_t start = world.now();
        script.restore_results = c.restore_results;
        script.events = {{start + 1200, WindowEvent::minimise},
                         {start + 1300, WindowEvent::input},
                         {start + 2000, WindowEvent::restore},
                         {start + 2500, WindowEvent::close}};
        std::map<std::int64_t, std::string> text_at;  // frame time - start -> panel text
        script.after_frame = [&](const headless::Frame& f) { text_at[world.now() - start] = f.text; };
        AppShell shell;
        EXPECT_EQ(shell.run(nullptr), 0);

        std::vector<std::string> expected_calls;
        for (const std::string& call : c.renderer_calls) {
            const auto space = call.rfind(' ');
            expected_calls.push_back(call.substr(0, space + 1) + std::to_string(start + std::stoll(call.substr(space + 1))));
        }
        EXPECT_EQ(script.renderer_calls, expected_calls);
        std::vector<std::int64_t> frames;
        for (auto t : script.frame_times) {
            if (t - start >= 1200) frames.push_back(t - start);
        }
        // Input at 1300 keeps the panel busy until 2300.
        std::vector<std::int64_t> expected_frames;
        for (std::int64_t t = c.first_frame; t < 2300; t += 16) expected_frames.push_back(t);
        EXPECT_EQ(frames, expected_frames);
        const std::int64_t first = c.first_frame;
        // The first frame after the restore is presented, with the atlas made again.
        EXPECT_NE(std::find(script.present_times.begin(), script.present_times.end(), start + first),
                  script.present_times.end());
        EXPECT_NE(std::find(script.texture_work_times.begin(), script.texture_work_times.end(), start + first),
                  script.texture_work_times.end());
        // The same panel as before the minimise.
        ASSERT_TRUE(text_at.count(first));
        const auto before = std::prev(text_at.lower_bound(1200));
        EXPECT_EQ(text_at.at(first), before->second);
        const auto lines = sim::take_diagnostics();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.find("面板无法重新开始绘制") != std::string::npos; }),
                  static_cast<std::ptrdiff_t>(c.diagnostic_lines));
        EXPECT_TRUE(world.live_threads().empty());
    }
}

// A covered window comes back without the window system's word: after a lock
// screen or a monitor waking up no expose may come. Input counts as seen (its
// frame is presented; a present nobody sees covers it again), and while
// covered (not minimised) the shell checks every 500 ms, which is all it
// wakes for then: two wake-ups a second, no frame.
TEST_F(ShellTest, ACoveredWindowIsCheckedTwiceASecondAndInputUncoversIt) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::int64_t, WindowEvent>> events;  // - start
        std::int64_t changed_at;                                   // -1: nothing changes
        std::vector<std::int64_t> frames_from_1200;
        std::vector<std::int64_t> checks;
    };
    const Case cases[] = {
        {"covered for good: checks only", {{1200, WindowEvent::cover}}, -1, {}, {1700, 2200, 2700, 3200, 3700}},
        // The lock screen ends at 2100 without a word: the check at 2200
        // finds the window seen, and its frame shows the switch made meanwhile.
        {"unlocked silently, the tool switched meanwhile",
         {{1200, WindowEvent::cover}, {2100, WindowEvent::uncover_silently}}, 1300, {2200, 2216}, {1700, 2200}},
        // A click while still covered: its frame is presented, the present
        // says covered, and the checks count from there.
        {"input while still covered",
         {{1200, WindowEvent::cover}, {1400, WindowEvent::input}}, -1, {1400}, {1900, 2400, 2900, 3400, 3900}},
        // Minimised as well: nothing to check until the restore, whose frame
        // is presented; the other window still covers it, so the checks
        // count from there.
        {"covered, then minimised",
         {{1200, WindowEvent::cover}, {1300, WindowEvent::minimise}, {3000, WindowEvent::restore}}, -1, {3000}, {3500}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& script = window_script();
        script = headless::WindowScript{};
        test_support::reset_key_config();
        const std::int64_t start = world.now();
        for (const auto& [at, event] : c.events) script.events.push_back({start + at, event});
        script.events.push_back({start + 4000, WindowEvent::close});
        std::map<std::int64_t, std::string> text_at;  // frame time - start -> panel text
        script.after_frame = [&](const headless::Frame& f) { text_at[world.now() - start] = f.text; };
        platform::Thread player("player", [&] {
            if (c.changed_at < 0) return;
            platform::sleep_ms(static_cast<std::uint32_t>(c.changed_at));
            world.press(112);  // the monitor switches the tool off
            platform::sleep_ms(50);
            world.release(112);
        });
        AppShell shell;
        EXPECT_EQ(shell.run(nullptr), 0);
        player.join();

        std::vector<std::int64_t> frames, presents, checks;
        for (auto t : script.frame_times) {
            if (t - start >= 1200) frames.push_back(t - start);
        }
        for (auto t : script.present_times) {
            if (t - start >= 1200) presents.push_back(t - start);
        }
        for (auto t : script.check_times) checks.push_back(t - start);
        EXPECT_EQ(frames, c.frames_from_1200);
        EXPECT_EQ(checks, c.checks);
        if (!c.frames_from_1200.empty()) {
            EXPECT_EQ(presents.front(), c.frames_from_1200.front());  // the first frame after is presented
        }
        if (c.changed_at >= 0) {
            EXPECT_NE(text_at.at(c.frames_from_1200.front()).find("已禁用"), std::string::npos);
        }
        EXPECT_TRUE(world.live_threads().empty());
    }
}

// The elevation watch is asked at the start and after requests (the program
// in front changed), at most every 500 ms: a second change 100 ms after the
// first is looked at when the 500 ms are up, and at rest nobody asks. With a
// game chosen, an administrator's Task Manager in front is no warning; the
// game run as administrator is.
TEST_F(ShellTest, ElevationIsAskedAfterForegroundChangesAtMostTwiceASecond) {
    auto& script = window_script();
    player_options.reset();
    player_options.set_game_program("game.exe");
    const std::int64_t start = world.now();
    script.events.push_back({start + 4000, WindowEvent::close});
    std::map<std::int64_t, std::string> text_at;  // frame time - start -> panel text
    std::map<std::int64_t, int> queries_at;       // frame time - start -> queries so far
    const int queries_before = sim::foreground_queries();
    script.after_frame = [&](const headless::Frame& f) {
        text_at[world.now() - start] = f.text;
        queries_at[world.now() - start] = sim::foreground_queries() - queries_before;
    };
    platform::Thread desktop("desktop", [&] {
        platform::sleep_ms(1500);
        sim::set_foreground_level(platform::ForegroundLevel::higher);
        sim::set_foreground_program("Taskmgr.exe");  // as administrator, seen at 1500
        platform::sleep_ms(100);
        sim::set_foreground_program("GAME.EXE");  // run as administrator too, seen at 2000
    });
    AppShell shell;
    EXPECT_EQ(shell.run(nullptr), 0);
    desktop.join();
    sim::set_foreground_level(platform::ForegroundLevel::not_higher);
    sim::set_foreground_program("");
    player_options.reset();

    EXPECT_EQ(sim::foreground_queries() - queries_before, 3);  // 0, 1500, 2000
    EXPECT_EQ(queries_at.at(992), 1);
    EXPECT_EQ(queries_at.at(1500), 2);
    const std::string warning = "警告：游戏以管理员身份运行";
    EXPECT_EQ(text_at.at(1500).find("警告"), std::string::npos);  // Task Manager: no warning
    EXPECT_EQ(text_at.at(1600).find("警告"), std::string::npos);  // woken, not asked yet
    EXPECT_NE(text_at.at(2000).find(warning), std::string::npos);
    std::vector<std::int64_t> presented;
    for (auto t : script.present_times) presented.push_back(t - start);
    // 1600: the tool row says the game is in front; 2000: the warning.
    EXPECT_EQ(presented, (std::vector<std::int64_t>{0, 1600, 2000}));
}

TEST_F(ShellTest, TheGameFilterHasLookedBeforeTheMonitorsFirstPass) {
    auto& script = window_script();
    player_options.reset();
    GameFilter::refresh();  // armed, as before any look
    player_options.set_game_program("nba2k.exe");
    sim::set_foreground_program("chat.exe");
    world.press('R');
    bool first_pass_ran = false;
    // The monitor's first pass runs the moment its thread is started.
    world.at({"test", sim::Seam::start_thread, -1, true, "monitor"}, [&] {
        world.run_now("monitor");
        first_pass_ran = true;
    });
    script.before_frame = [&](int frame) {
        if (frame == 20) script.close_requested = true;
    };
    AppShell shell;
    EXPECT_EQ(shell.run(nullptr), 0);
    EXPECT_TRUE(first_pass_ran);
    EXPECT_TRUE(world.events().empty()) << sim::describe(world.events().front());
    world.release('R');
    player_options.reset();
    sim::set_foreground_program("");
}

// The same start with the game in front: the monitor counts as running before
// its thread does, so the first pass, run the moment the thread is started,
// plays the dunk for R held since before the start, instead of ending the
// monitor. At exit both held keys get their key-up.
TEST_F(ShellTest, TheMonitorsFirstPassAtItsThreadsStartPlaysAPressInTheGame) {
    auto& script = window_script();
    player_options.reset();
    GameFilter::refresh();
    player_options.set_game_program("nba2k.exe");
    sim::set_foreground_program("nba2k.exe");
    world.press('R');
    bool first_pass_ran = false;
    world.at({"test", sim::Seam::start_thread, -1, true, "monitor"}, [&] {
        world.run_now("monitor");
        first_pass_ran = true;
    });
    script.before_frame = [&](int frame) {
        if (frame == 20) script.close_requested = true;
    };
    AppShell shell;
    EXPECT_EQ(shell.run(nullptr), 0);
    EXPECT_TRUE(first_pass_ran);
    std::vector<std::string> lines;
    for (const auto& e : world.events()) lines.push_back(e.thread + (e.down() ? " down " : " up ") + std::to_string(e.vk));
    EXPECT_EQ(lines, (std::vector<std::string>{"monitor down 16", "monitor down 90", "monitor up 90", "monitor down 88",
                                               "test up 16", "watcher up 88"}));
    world.release('R');
    player_options.reset();
    sim::set_foreground_program("");
    EXPECT_TRUE(world.live_threads().empty());
}

// Closing while the sound device answers nothing, not even a stop: the keys
// are let go first, as always, and the exit waits for the player only for
// the stop's bound (300 ms); the player is left to the process's end.
TEST_F(ShellTest, ClosingWithAStalledSoundDeviceLetsGoOfTheKeysFirstAndWaitsOnlyTheBound) {
    auto& script = window_script();
    player_options.reset();  // cues on
    sim::set_sound_output(sim::SoundOutput::stalls);
    sim::take_played_sounds();
    sim::take_diagnostics();
    script.before_frame = [&](int frame) {
        if (frame == 1) {
            world.press('R');
            SoundCues::queue(Cue::ToolOn);  // into the stalled device
        }
        if (frame == 20) script.close_requested = true;
    };
    std::int64_t gui_shut_down_at = -1;
    Calls threads_at_gui_shutdown;
    script.on_shutdown_gui = [&] {
        gui_shut_down_at = world.now();
        threads_at_gui_shutdown = world.live_threads();
    };
    AppShell shell;
    EXPECT_EQ(shell.run(nullptr), 0);
    const auto events = world.events();
    std::vector<std::string> lines;
    for (const auto& e : events) lines.push_back((e.down() ? "down " : "up ") + std::to_string(e.vk));
    EXPECT_EQ(lines, (std::vector<std::string>{"down 16", "down 90", "up 90", "down 88", "up 16", "up 88"}));
    // The last key-up, then the stop's bound, then the rest of the shutdown.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(gui_shut_down_at, events.back().t + 300);
    EXPECT_EQ(threads_at_gui_shutdown, Calls{"sound"});
    const auto diagnostics = sim::take_diagnostics();
    ASSERT_FALSE(diagnostics.empty());
    EXPECT_EQ(diagnostics.back(), "声音设备没有响应，不再等待提示音结束");
    world.release('R');
    sim::set_sound_output(sim::SoundOutput::plays);
    world.sleep(10);
    EXPECT_TRUE(world.live_threads().empty());
    ASSERT_EQ(sim::take_played_sounds().size(), 1u);
}

namespace {

std::string tray_line(std::int64_t at, const TrayView& view) {
    return std::to_string(at) + (view.tool_on ? " on" : " off") + (view.single_hand ? " single" : " double") +
           (view.game_only ? " game" : "") + " | " + view.tooltip();
}

std::vector<std::string> tray_lines(std::int64_t start) {
    std::vector<std::string> lines;
    for (const auto& [at, view] : window_script().tray_views) lines.push_back(tray_line(at - start, view));
    return lines;
}

}  // namespace

// The icon is added with the state at start and follows every switch at the
// virtual time the switch woke the loop (no frame, no timer of its own): the
// hotkey, the menu's 启用, its 双手隔扣, a game chosen. The menu's choices go
// through the switch functions: the file holds each, a cue plays for each.
// 退出 ends the run like the close box, the icon taken away.
TEST_F(ShellTest, TheTrayIconFollowsEverySwitchAndItsMenuSwitchesTheTool) {
    auto& script = window_script();
    player_options.reset();  // cues on, no game chosen
    sim::set_sound_output(sim::SoundOutput::plays);
    sim::take_played_sounds();
    script.tray_result = true;
    const std::int64_t start = world.now();
    script.events = {{start + 1700, WindowEvent::tray, TrayCommand::toggle_tool},
                     {start + 1800, WindowEvent::tray, TrayCommand::two_hand},
                     {start + 1850, WindowEvent::tray, TrayCommand::two_hand},  // no change: no update, no cue
                     {start + 2100, WindowEvent::tray, TrayCommand::quit}};
    std::string file_after_menu;
    platform::Thread player("player", [&] {
        platform::sleep_ms(1550);
        world.press(112);  // F1: the monitor switches the tool off
        platform::sleep_ms(50);
        world.release(112);
        platform::sleep_ms(1900 - 1600);
        file_after_menu = folder.read_file();
        player_options.set_game_program("game.exe");
        PanelRefresh::request();
    });
    AppShell shell;
    EXPECT_EQ(shell.run(nullptr), 0);
    player.join();
    player_options.reset();

    EXPECT_EQ(tray_lines(start), (std::vector<std::string>{
                                     "0 on single | Hoopwright - 已启用 - 单手隔扣",
                                     "1550 off single | Hoopwright - 已禁用 - 单手隔扣",
                                     "1700 on single | Hoopwright - 已启用 - 单手隔扣",
                                     "1800 on double | Hoopwright - 已启用 - 双手隔扣",
                                     "1900 on double game | Hoopwright - 已启用 - 双手隔扣 - 仅游戏中",
                                 }));
    EXPECT_NE(file_after_menu.find("\"dunk_type\": \"double\""), std::string::npos) << file_after_menu;
    EXPECT_NE(file_after_menu.find("\"tool_enabled\": true"), std::string::npos) << file_after_menu;
    EXPECT_EQ(sim::take_played_sounds().size(), 3u);  // F1, 启用, 双手隔扣
    EXPECT_TRUE(script.tray_removed);
    EXPECT_EQ(folded(script.calls).back(), "release_device");
    EXPECT_LT(script.frame_times.back() - start, 2200);
    EXPECT_TRUE(world.live_threads().empty());
}

// The two hide options act only while the icon is on show: a player must
// never lose the way back to the panel. With the icon, the close box hides
// the window (the tool keeps working: F1 still switches it, nothing is
// drawn), a click on the icon shows it again; at start the window is hidden
// from the first pass. Without the icon neither hides anything.
TEST_F(ShellTest, TheHideOptionsHideOnlyWhileTheIconIsOnShow) {
    struct Case {
        const char* name;
        bool icon, on_close, at_start;
        bool closed_by_close_box;           // else 退出 ends the run
        std::vector<std::int64_t> hides;    // hide_window calls - start
        std::vector<std::int64_t> shows;    // show_window calls - start
    };
    const Case cases[] = {
        {"close hides, the icon shows it again", true, true, false, false, {}, {1500}},
        {"close ends where no icon could be added", false, true, false, true, {}, {}},
        {"hidden at start", true, true, true, false, {0}, {1500}},
        {"not hidden at start without an icon", false, false, true, true, {}, {}},
        {"both off: the close box ends the run", true, false, false, true, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& script = window_script();
        script = headless::WindowScript{};
        test_support::reset_key_config();
        player_options.reset();
        player_options.hide_to_tray_on_close = c.on_close;
        player_options.hide_to_tray_at_start = c.at_start;
        script.tray_result = c.icon;
        const std::int64_t start = world.now();
        script.events = {{start + 1200, WindowEvent::close},
                         {start + 1500, WindowEvent::tray, TrayCommand::show_panel},
                         {start + 2000, WindowEvent::close},
                         {start + 2100, WindowEvent::tray, TrayCommand::quit}};
        bool tool_switched_while_hidden = false;
        platform::Thread player("player", [&] {
            platform::sleep_ms(1300);
            world.press(112);
            platform::sleep_ms(50);
            world.release(112);
            platform::sleep_ms(10);
            tool_switched_while_hidden = !key_config.tool_enabled.load();
        });
        AppShell shell;
        EXPECT_EQ(shell.run(nullptr), 0);
        player.join();
        std::vector<std::int64_t> hides, shows, frames_hidden;
        for (auto t : script.hide_calls) hides.push_back(t - start);
        for (auto t : script.show_calls) shows.push_back(t - start);
        EXPECT_EQ(hides, c.hides);
        EXPECT_EQ(shows, c.shows);
        const std::int64_t end = script.frame_times.back() - start;
        if (c.closed_by_close_box) {
            EXPECT_LT(end, 1200);
        } else {
            EXPECT_GE(end, 1500);  // shown again at 1500 and drawn
            EXPECT_TRUE(tool_switched_while_hidden);
            // Nothing is drawn while hidden, the hotkey's switch included.
            const std::int64_t hidden_from = c.at_start ? 0 : 1200;
            for (auto t : script.frame_times) {
                if (t - start >= hidden_from && t - start < 1500) frames_hidden.push_back(t - start);
            }
            EXPECT_EQ(frames_hidden, std::vector<std::int64_t>{}) << c.name;
        }
        EXPECT_TRUE(world.live_threads().empty());
    }
    player_options.reset();
}

// A window hidden to the notification area whose icon goes away (the tray
// host ended) is shown again in that pass, and the close box closes again.
TEST_F(ShellTest, AHiddenWindowWhoseIconGoesAwayIsShownAndTheCloseBoxClosesAgain) {
    auto& script = window_script();
    player_options.reset();
    player_options.hide_to_tray_on_close = true;
    script.tray_result = true;
    const std::int64_t start = world.now();
    script.events = {{start + 1200, WindowEvent::close},
                     {start + 1400, WindowEvent::tray_lost},
                     {start + 1600, WindowEvent::close}};
    AppShell shell;
    EXPECT_EQ(shell.run(nullptr), 0);
    player_options.reset();
    std::vector<std::int64_t> shows;
    for (auto t : script.show_calls) shows.push_back(t - start);
    EXPECT_EQ(shows, std::vector<std::int64_t>{1400});
    EXPECT_FALSE(script.close_hides);
    EXPECT_EQ(script.calls.back(), "release_device");
    EXPECT_LT(script.frame_times.back() - start, 1700);
    EXPECT_GE(script.frame_times.back() - start, 1400);
    EXPECT_TRUE(world.live_threads().empty());
}
