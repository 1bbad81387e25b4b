// The hotkey monitor's rests, counted in virtual time: where key changes are
// signalled it wakes only for a change and a stop while nothing is held (no
// time-out), and sees a change at once; where they are not (Windows), it
// passes every millisecond as before. Wake-ups are the sim's count of the
// monitor thread getting the CPU back.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "config/config_store.h"
#include "feedback/sound_cues.h"
#include "macro/dunk_sequencer.h"
#include "macro/hotkey_monitor.h"
#include "macro/key_injector.h"
#include "macro/monitor_thread.h"
#include "platform/platform.h"
#include "config/player_options.h"
#include "sim_world.h"
#include "test_support.h"

namespace {

constexpr int vk_a = 'A';  // watched by nothing
constexpr int vk_r = 'R';  // the shortcut

// A monitor running from virtual time 0 in a World of the given kind.
class RestingMonitor {
public:
    explicit RestingMonitor(bool changes_signalled) {
        test_support::reset_key_config();
        ConfigStore::save();
        world.signal_key_changes(changes_signalled);
        monitor.start();
    }

    // Wake-ups of the monitor from now until virtual time `t`.
    std::uint64_t wake_ups_until(std::int64_t t) {
        const std::uint64_t before = world.resumes("monitor");
        world.sleep_until(t);
        return world.resumes("monitor") - before;
    }

    void stop() { monitor.stop(); }

    std::vector<std::string> events() const {
        std::vector<std::string> lines;
        for (const auto& e : world.events()) lines.push_back(sim::describe(e));
        return lines;
    }

    test_support::ConfigFolder folder;
    sim::World world;
    MonitorThread monitor;  // stopped before the World ends
};

TEST(MonitorRest, IdleWakeUpsPerTenSeconds) {
    struct Case {
        bool changes_signalled;
        std::uint64_t wake_ups;
    };
    // Polled: one pass a millisecond. Signalled: none at all.
    for (const Case c : {Case{false, 10000}, Case{true, 0}}) {
        RestingMonitor m(c.changes_signalled);
        m.world.sleep_until(1000);
        EXPECT_EQ(m.wake_ups_until(11000), c.wake_ups) << "signalled " << c.changes_signalled;
        m.stop();
        EXPECT_EQ(m.events(), std::vector<std::string>{});
    }
}

TEST(MonitorRest, AnyKeyDownKeepsThePassAndAChangeWakesAtOnce) {
    RestingMonitor m(true);
    m.world.sleep_until(1050);  // at rest since the first pass
    m.world.press(vk_a);
    // Woken at the press, then a pass every millisecond while A is down,
    // though nothing watches it: a rebind could name it while it is held.
    EXPECT_EQ(m.wake_ups_until(1070), 1u + 19u);
    m.world.release(vk_a);  // at 1070, as the pass of 1070 is due: no extra wake-up
    EXPECT_EQ(m.wake_ups_until(2071), 1u);  // that pass, then rest
    m.world.sleep_until(1320 + 1000);
    m.world.press(vk_r);  // at rest: the dunk starts at once
    m.world.sleep_until(2500);
    m.world.release(vk_r);
    m.world.sleep_until(2600);
    m.stop();
    EXPECT_EQ(m.events(), (std::vector<std::string>{"2320 monitor down 16", "2320 monitor down 90",
                                                    "2370 monitor up 90", "2420 monitor down 88",
                                                    "2500 monitor up 16", "2510 watcher up 88"}));
    EXPECT_FALSE(DunkSequencer::in_progress());
    // The two threads that time key events asked to run ahead of a busy game.
    EXPECT_EQ(m.world.time_critical_threads(), (std::vector<std::string>{"monitor", "watcher"}));
}

TEST(MonitorRest, AStopIsSeenAtOnceAndOnlyThroughTheWakeUp) {
    for (const bool woken : {true, false}) {
        RestingMonitor m(true);
        m.world.sleep_until(1234);
        if (!woken) {
            // The flag alone, as a stop that forgot the wake-up: the rest has
            // no time-out, so the monitor rests on until it is woken.
            m.monitor.worker_running = false;
            m.world.sleep_until(60000);
            EXPECT_EQ(m.world.live_threads(), std::vector<std::string>{"monitor"});
        }
        m.stop();  // wakes the waiters: seen at once
        EXPECT_EQ(m.world.live_threads(), std::vector<std::string>{});
        EXPECT_EQ(m.world.now(), woken ? 1234 : 60000) << "woken " << woken;
    }
}

}  // namespace

namespace {

// A key pressed while the pass decides to rest, after its last look at the
// keys, still ends the rest at once: the change count the rest compares with
// was read before those looks.
TEST(MonitorRest, AKeyPressedAsThePassDecidesToRestIsNotSleptThrough) {
    RestingMonitor m(true);
    m.world.sleep_until(1500);  // at rest
    // A, watched by nothing, held from 1500: a pass every ms, each sweep
    // ending at A. The pass that sees it let go (2000) decides to rest: R goes
    // down just after its sweep read the last code.
    m.world.press(vk_a);
    m.world.sleep_until(1999);
    m.world.at({"monitor", sim::Seam::read_key, 255, true}, [&] { m.world.press(vk_r); });
    m.world.sleep_until(2000);
    m.world.release(vk_a);
    m.world.sleep_until(2200);
    m.world.release(vk_r);
    m.world.sleep_until(2300);
    m.stop();
    EXPECT_EQ(m.events(), (std::vector<std::string>{"2000 monitor down 16", "2000 monitor down 90",
                                                    "2050 monitor up 90", "2100 monitor down 88",
                                                    "2200 monitor up 16", "2210 watcher up 88"}));
}

}  // namespace

namespace {

constexpr int vk_f1 = 112;  // the tool switch

// Switched off while the shortcut is held and left off: once the shortcut
// has been seen up, nothing is awaited any more and the monitor rests as
// when idle, though the tool stays off.
TEST(MonitorRest, ToolLeftOffAfterASwitchOffWhileHeldRestsOnceTheShortcutIsUp) {
    RestingMonitor m(true);
    m.world.press(vk_r);  // at 0: the dunk starts
    m.world.sleep_until(300);
    m.world.press(vk_f1);  // off, Shift and X let go
    m.world.sleep_until(350);
    m.world.release(vk_f1);
    m.world.sleep_until(500);
    m.world.release(vk_r);
    m.world.sleep_until(1000);
    EXPECT_EQ(m.wake_ups_until(11000), 0u);  // at rest
    EXPECT_FALSE(key_config.tool_enabled.load());
    m.stop();
    EXPECT_EQ(m.events(), (std::vector<std::string>{"0 monitor down 16", "0 monitor down 90", "50 monitor up 90",
                                                    "100 monitor down 88", "300 monitor up 16",
                                                    "310 watcher up 88"}));
}

// A hotkey may be a mouse button (codes 1..7): held, it keeps the passes
// going like any key, so a held tool switch on the fifth button repeats
// after every 200 ms pause instead of once per rest.
TEST(MonitorRest, AMouseButtonHotkeyHeldKeepsThePassesGoing) {
    RestingMonitor m(true);
    player_options.reset();
    key_config.tool_toggle_key = 5;
    std::vector<std::int64_t> switches;
    SoundCues::set_queue_observer([&](Cue) { switches.push_back(m.world.now()); });
    m.world.sleep_until(1050);  // at rest
    m.world.press(5);
    m.world.sleep_until(2000);
    m.world.release(5);
    m.world.sleep_until(2100);
    SoundCues::set_queue_observer({});
    SoundCues::stop();  // drops the cues queued for a player that never ran
    m.stop();
    EXPECT_EQ(switches, (std::vector<std::int64_t>{1050, 1251, 1452, 1653, 1854}));
}

}  // namespace
