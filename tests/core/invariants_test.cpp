// The invariants the code asserts do stop a build that breaks them: each
// case below breaks one on purpose, in a child process, and the child must
// end on that assertion's own line. (Release builds compile the checks out.)
#include <gtest/gtest.h>

#include <thread>

#include "config/config_store.h"
#include "macro/hotkey_monitor.h"
#include "macro/monitor_thread.h"
#include "platform/assert.h"
#include "sim_world.h"
#include "test_support.h"

namespace {

#ifdef NDEBUG
constexpr bool asserts_on = false;
#else
constexpr bool asserts_on = true;
#endif

class Invariants : public ::testing::Test {
protected:
    void SetUp() override {
        if (!asserts_on) GTEST_SKIP() << "assertions are compiled out of this build";
        // The child runs this test alone from the start: no forked threads.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

TEST_F(Invariants, ThreadOwnershipIsCheckedOnTheCallingThread) {
    platform::OwningThread owner;
    EXPECT_TRUE(owner.is_free());
    EXPECT_TRUE(owner.claim());
    EXPECT_TRUE(owner.is_current());
    bool elsewhere = true;
    std::thread([&] { elsewhere = owner.is_current(); }).join();
    EXPECT_FALSE(elsewhere);
    EXPECT_FALSE(owner.claim());  // a second claim is reported
    owner.release();
    EXPECT_TRUE(owner.is_free());
}

#if GTEST_HAS_DEATH_TEST
// In the death test's child: a monitor running in virtual time, then
// `break_it` on this (the starting) thread.
template <class BreakIt>
void with_running_monitor(BreakIt break_it) {
    test_support::ConfigFolder folder;
    test_support::reset_key_config();
    ConfigStore::save();
    sim::World world;
    world.signal_key_changes(true);
    MonitorThread monitor;
    monitor.start();
    world.sleep_until(10);
    break_it(monitor);
}

// The keys the monitor holds are let go only once it has ended: a release
// while it still runs would race its own writes of the held shortcut.
TEST_F(Invariants, ReleasingHeldKeysWhileTheMonitorRunsStops) {
    EXPECT_DEATH(with_running_monitor([](MonitorThread&) { HotkeyMonitor::release_held_keys(); }),
                 "assertion failed: monitor_thread.is_free\\(\\)");
}

// A monitor thread is stopped by the thread that started it (the shell):
// another thread's stop could join it while the shell still counts on it.
TEST_F(Invariants, StoppingTheMonitorFromAnotherThreadStops) {
    EXPECT_DEATH(with_running_monitor([](MonitorThread& monitor) { std::thread([&] { monitor.stop(); }).join(); }),
                 "assertion failed: starter_.is_current\\(\\)");
}
#endif

}  // namespace
