// The rebind capture in virtual time. A popup opened in the frame at t0
// starts a capture thread that pauses until t0+200, takes its snapshot and
// then passes over the keys at t0+200, t0+210, t0+220, ...
#include "ui_fixture.h"

#include <imgui_internal.h>

#include "macro/monitor_thread.h"

namespace {

constexpr const char* up_key_button = "设置特殊方向键上键";  // rebinds dunk_key_1 (Z, 90)

}  // namespace

class CaptureTest : public PanelTest {
protected:
    // Clicks the button; returns the virtual time of the frame that opened
    // the popup (and started the capture).
    std::int64_t open(const char* label = up_key_button) {
        click(label);
        return world.now() - frame_ms;
    }

    int up_key() const { return key_config.dunk_key_1.load(); }
    bool file_has(const std::string& member) const { return folder.read_file().find(member) != std::string::npos; }
    bool popup_open(const char* label = up_key_button) {
        ImGuiWindow* popup = ImGui::FindWindowByName(label);
        return popup && popup->Active;
    }
};

TEST_F(CaptureTest, FirstNewKeyIsStoredAtTheNextPassAndSaved) {
    const auto t0 = open();
    frames_until(t0 + 305);
    world.press('A');
    frames_until(t0 + 309);
    EXPECT_EQ(up_key(), 90);
    world.sleep_until(t0 + 310);  // the pass at t0+310 sees it
    world.sleep(1);
    EXPECT_EQ(up_key(), 'A');
    EXPECT_TRUE(file_has("\"dunk_key_1\": 65,"));
    EXPECT_FALSE(capture.capturing());

    // The very next frame shows it, in the popup and in the list.
    frame();
    const auto lines = last.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "当前选择：A"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "特殊方向键上键：A（默认Z）"), lines.end());
    EXPECT_TRUE(popup_open());
}

TEST_F(CaptureTest, KeysDownAtTheSnapshotCountOnlyAfterARepress) {
    struct Case {
        const char* name;
        std::int64_t press_at;  // relative to t0; < 0: before the popup opened
    };
    const Case cases[] = {{"held when opened", -1}, {"pressed during the pause", 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::reset_key_config();
        if (c.press_at < 0) world.press('A');
        const auto t0 = open();
        if (c.press_at >= 0) {
            frames_until(t0 + c.press_at);
            world.press('A');
        }
        frames_until(t0 + 400);
        EXPECT_EQ(up_key(), 90);
        world.release('A');
        frames_until(t0 + 455);
        EXPECT_EQ(up_key(), 90);
        world.press('A');
        frames_until(t0 + 459);
        EXPECT_EQ(up_key(), 90);
        frames_until(t0 + 461);
        EXPECT_EQ(up_key(), 'A');
        world.release('A');
        click("取消");
        world.sleep(300);
    }
}

TEST_F(CaptureTest, KeyPressedAndReleasedWithinThePauseIsNotCaptured) {
    const auto t0 = open();
    frames_until(t0 + 50);
    world.press('A');
    frames_until(t0 + 150);
    world.release('A');
    frames_until(t0 + 600);
    EXPECT_EQ(up_key(), 90);
    EXPECT_TRUE(capture.capturing());
}

TEST_F(CaptureTest, LowestNewCodeOfAPassWins) {
    struct Case {
        const char* name;
        std::vector<int> pressed;  // all between the same two passes
        int captured;
    };
    const Case cases[] = {
        {"two letters", {'X', 'C'}, 'C'},
        {"left shift reads as the generic Shift", {160}, 16},
        {"right ctrl reads as the generic Ctrl", {163}, 17},
        {"left alt reads as the generic Alt", {164}, 18},
        {"escape is a key like any other", {27}, 27},
        {"mouse codes and 255 never count", {1, 2, 3, 4, 5, 6, 7, 255, 'Q'}, 'Q'},
        {"backspace (8) is the first code that counts", {7, 8}, 8},
        {"254 is the last code that counts", {254, 255}, 254},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::reset_key_config();
        const auto t0 = open();
        frames_until(t0 + 305);
        for (int vk : c.pressed) world.press(vk);
        frames_until(t0 + 320);
        EXPECT_EQ(up_key(), c.captured);
        EXPECT_TRUE(file_has("\"dunk_key_1\": " + std::to_string(c.captured) + ","));
        EXPECT_TRUE(popup_open());  // Escape does not close it either
        for (int vk : c.pressed) world.release(vk);
        click("取消");
        world.sleep(300);
    }
}

TEST_F(CaptureTest, MouseButtonsAloneNeverRebind) {
    const auto t0 = open();
    frames_until(t0 + 305);
    for (int vk : {1, 2, 4, 5, 6, 255}) world.press(vk);
    frames_until(t0 + 800);
    EXPECT_EQ(up_key(), 90);
    EXPECT_TRUE(capture.capturing());
}

TEST_F(CaptureTest, PopupStaysOpenAndEachFurtherKeyReplacesTheLast) {
    const auto t0 = open();
    frames_until(t0 + 305);
    world.press('A');
    frames_until(t0 + 320);
    world.release('A');
    EXPECT_EQ(up_key(), 'A');
    // The next frame re-arms: a new pause and a new snapshot.
    frames_until(t0 + 700);
    EXPECT_TRUE(capture.capturing());
    world.press('B');
    frames_until(t0 + 720);
    EXPECT_EQ(up_key(), 'B');
    EXPECT_TRUE(file_has("\"dunk_key_1\": 66,"));
    world.release('B');
    frames_until(t0 + 1100);
    // "取消" keeps the last key captured.
    click("取消");
    frame();
    EXPECT_FALSE(popup_open());
    EXPECT_EQ(up_key(), 'B');
}

TEST_F(CaptureTest, CancelBeforeAnyKeyChangesNothing) {
    folder.write_file(test_support::default_file);
    const auto t0 = open();
    click("取消");
    EXPECT_FALSE(capture.capturing());
    frames_until(t0 + 250);
    EXPECT_TRUE(world.live_threads().empty());  // the thread ended after its pause
    world.press('A');
    frames_until(t0 + 600);
    EXPECT_EQ(up_key(), 90);
    EXPECT_EQ(folder.read_file(), test_support::default_file);
}

TEST_F(CaptureTest, PopupClosedByOtherMeansEndsItsCapture) {
    const auto t0 = open();
    frames_until(t0 + 100);
    // Something other than "取消" closes the popup before the panel draws.
    gui.begin_frame();
    ImGui::ClosePopupToLevel(0, false);
    ControlPanel::draw(capture);
    last = gui.end_frame();
    EXPECT_FALSE(capture.capturing());
    EXPECT_FALSE(popup_open());
    world.press('A');
    frames_until(t0 + 600);
    EXPECT_EQ(up_key(), 90);
    EXPECT_TRUE(world.live_threads().empty());
}

TEST_F(CaptureTest, ReopeningWaitsForTheStoppedThread) {
    const auto t0 = open();
    click("取消");
    // Reopened while the stopped thread is still in its pause: the frame
    // that reopens waits for it (until t0+200), then starts the new capture.
    frame();
    point_at(last.find(up_key_button)->center());
    press_and_release();
    const auto t_reopen = world.now();
    ASSERT_LT(t_reopen, t0 + 200);
    frame();
    EXPECT_EQ(world.now(), t0 + 200);
    EXPECT_TRUE(capture.capturing());
    // The new capture's own pause runs from t0+200.
    world.sleep(205);
    world.press('A');
    world.sleep(10);
    EXPECT_EQ(up_key(), 'A');
}

TEST_F(CaptureTest, ThreadThatCannotStartIsRetriedNextFrame) {
    world.refuse_thread_starts(1);
    frame();
    point_at(last.find(up_key_button)->center());
    press_and_release();
    frame();  // opens the popup; the start is refused
    EXPECT_TRUE(popup_open());
    EXPECT_FALSE(capture.capturing());
    EXPECT_TRUE(world.live_threads().empty());
    const auto t1 = world.now() + frame_ms;
    world.sleep(frame_ms);
    frame();  // tries again
    EXPECT_TRUE(capture.capturing());
    frames_until(t1 + 305);
    world.press('A');
    frames_until(t1 + 320);
    EXPECT_EQ(up_key(), 'A');
}

TEST_F(CaptureTest, StopAndWaitEndsTheThreadAfterItsPause) {
    const auto t0 = open();
    frames_until(t0 + 50);
    capture.stop_and_wait();
    EXPECT_EQ(world.now(), t0 + 200);
    EXPECT_TRUE(world.live_threads().empty());
    EXPECT_FALSE(capture.capturing());
    EXPECT_EQ(up_key(), 90);
}

TEST_F(CaptureTest, DestroyingTheCaptureMidPassLeavesNoThread) {
    auto own = std::make_unique<KeyCapture>();
    frame();
    const ImVec2 at = last.find(up_key_button)->center();
    auto panel_frame = [&] {
        gui.begin_frame();
        ControlPanel::draw(*own);
        last = gui.end_frame();
        world.sleep(frame_ms);
    };
    gui.mouse_move(at);
    panel_frame();
    gui.mouse_button(true);
    panel_frame();
    gui.mouse_button(false);
    panel_frame();
    ASSERT_TRUE(own->capturing());
    world.sleep(400);  // well into the passes
    own.reset();
    EXPECT_TRUE(world.live_threads().empty());
    EXPECT_EQ(up_key(), 90);
}

// The user opens the shortcut's popup with the tool on and presses the
// current shortcut: the monitor starts a dunk and holds Shift, a code lower
// than R's. The capture takes the user's key, not the one the tool holds.
TEST_F(CaptureTest, KeysTheToolHoldsAreNotTheUsersChoice) {
    MonitorThread monitor;
    ASSERT_TRUE(monitor.start());
    const auto t0 = open("设置快捷键");
    frames_until(t0 + 305);
    world.press('R');
    frames_until(t0 + 320);
    EXPECT_TRUE(world.is_down(16));  // the dunk has started
    EXPECT_EQ(key_config.shortcut_key.load(), 'R');
    EXPECT_TRUE(file_has("\"shortcut_key\": 82,"));
    EXPECT_TRUE(file_has("\"boost_key\": 16,"));
    world.release('R');
    frames_until(t0 + 500);
    for (int vk = 1; vk < 256; ++vk) EXPECT_FALSE(world.is_down(vk)) << vk;
    click("取消");
    monitor.stop();
    for (int vk = 1; vk < 256; ++vk) EXPECT_FALSE(world.is_down(vk)) << vk;
}

// The same with the boost key on either side of a modifier: the tool's right
// Ctrl makes the generic Ctrl (17, a lower code than R's) read down too, and
// the ledger knows that as the tool's; so does the generic Shift it holds
// when the boost key is the right Shift.
TEST_F(CaptureTest, KeysTheToolMakesReadDownOnEitherSideAreNotTheUsersChoice) {
    for (const int boost : {163, 161}) {
        SCOPED_TRACE(boost);
        test_support::reset_key_config();
        key_config.boost_key = boost;
        MonitorThread monitor;
        ASSERT_TRUE(monitor.start());
        const auto t0 = open("设置快捷键");
        frames_until(t0 + 305);
        world.press('R');
        frames_until(t0 + 320);
        EXPECT_TRUE(world.is_down(boost));  // the dunk has started
        EXPECT_EQ(key_config.shortcut_key.load(), 'R');
        world.release('R');
        click("取消");
        monitor.stop();
        world.sleep(300);
        for (int vk = 1; vk < 256; ++vk) EXPECT_FALSE(world.is_down(vk)) << vk;
    }
}

// A capture pass can land anywhere in the monitor's pass, not only between
// two of them: here exactly between two of its seam calls, around the boost
// key's send. Shift reads down there all the same, and the ledger must
// already (still) know it as the tool's, or the capture binds it.
class CaptureBesideTheMonitor : public CaptureTest {
protected:
    CaptureBesideTheMonitor() { monitor.start(); }
    ~CaptureBesideTheMonitor() override {
        monitor.stop();
        for (int vk = 1; vk < 256; ++vk) EXPECT_FALSE(world.is_down(vk)) << vk;
    }

    // The capture's pass runs at once at this seam call of the monitor.
    void capture_pass_at(sim::Seam call, int code, bool after) {
        world.at({"monitor", call, code, after}, [this] {
            world.run_now("capture");
            pass_ran = true;
        });
    }

    MonitorThread monitor;
    bool pass_ran = false;
};

TEST_F(CaptureBesideTheMonitor, APassJustAfterTheBoostKeyWentDownTakesTheUsersKey) {
    const auto t0 = open("设置快捷键");
    frames_until(t0 + 305);
    capture_pass_at(sim::Seam::send_down, 16, true);
    world.press('R');
    frames_until(t0 + 320);
    ASSERT_TRUE(pass_ran);
    EXPECT_TRUE(world.is_down(16));
    EXPECT_EQ(key_config.shortcut_key.load(), 'R');
    EXPECT_TRUE(file_has("\"shortcut_key\": 82,"));
    world.release('R');
    click("取消");
    world.sleep(300);
}

TEST_F(CaptureBesideTheMonitor, APassJustBeforeTheBoostKeyGoesUpTakesNothing) {
    world.press('R');  // the dunk starts; R counts for the capture only once pressed anew
    const auto t0 = open("设置快捷键");
    frames_until(t0 + 305);
    ASSERT_TRUE(world.is_down(16));
    capture_pass_at(sim::Seam::send_up, 16, false);
    world.release('R');
    frames_until(t0 + 320);
    ASSERT_TRUE(pass_ran);
    EXPECT_FALSE(world.is_down(16));
    EXPECT_EQ(key_config.shortcut_key.load(), 'R');
    EXPECT_TRUE(capture.capturing());
    click("取消");
    world.sleep(300);
}

// The monitor changes Shift right inside the capture's look at it: lets go of
// it between the key read (down) and the ledger's second look, or presses it
// between the ledger's first look and the key read. The ledger is asked on
// both sides of the read, so the tool's key is never taken for the user's.
TEST_F(CaptureBesideTheMonitor, ShiftChangedAroundTheCapturesKeyReadIsStillTheTools) {
    struct Case {
        const char* name;
        bool held_at_open;  // R held (Shift down) when the popup opens; let go inside the read
        bool after;         // the monitor's pass at the read's return, else at its entry
    };
    for (const Case c : {Case{"let go after the read", true, true}, Case{"pressed before the read", false, false}}) {
        SCOPED_TRACE(c.name);
        pass_ran = false;
        if (c.held_at_open) world.press('R');
        const auto t0 = open("设置快捷键");
        frames_until(t0 + 305);
        ASSERT_EQ(world.is_down(16), c.held_at_open);
        world.at({"capture", sim::Seam::read_key, 16, c.after}, [this, c] {
            c.held_at_open ? world.release('R') : world.press('R');
            world.run_now("monitor");  // sees R: Shift goes up / down, out of / into the ledger
            pass_ran = true;
        });
        frames_until(t0 + 320);
        ASSERT_TRUE(pass_ran);
        EXPECT_EQ(world.is_down(16), !c.held_at_open);
        EXPECT_EQ(key_config.shortcut_key.load(), 'R');
        // A new R is the user's and is taken; one held since the popup opened is not.
        EXPECT_EQ(capture.capturing(), c.held_at_open);
        if (!c.held_at_open) world.release('R');
        click("取消");
        world.sleep(300);
    }
}
