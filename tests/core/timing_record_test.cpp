// The tool's own timing record: the ring and its figures with stamps given
// by hand, a reader beside a writer that never stops, and the figures the
// real monitor and sequencer write in virtual time.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "macro/timing_record.h"

namespace {

using TimingRecord::Dunk;
using TimingRecord::unknown;
constexpr std::int64_t ms = 1'000'000;

// One dunk as the monitor and the sequencer note it: the pass at `pass`,
// the boost key `detect` later, the tap and gap, and the let-go `release`
// before the held key's up (unknown: still held).
void play(std::int64_t pass, std::int64_t detect, std::int64_t last_up, std::int64_t tap, std::int64_t gap,
          std::int64_t let_go_after, std::int64_t release) {
    const std::int64_t boost = pass + detect;
    TimingRecord::press_detected(pass, boost, last_up);
    const std::int64_t tap_down = boost + 10'000;
    TimingRecord::tap_played(tap_down, tap_down + tap, tap_down + tap + gap);
    if (release == unknown) return;
    const std::int64_t let_go = tap_down + tap + gap + let_go_after;
    TimingRecord::let_go_seen(let_go);
    TimingRecord::held_key_released(let_go + release);
}

TEST(TimingRecordRing, KeepsEachDunkAsNoted) {
    TimingRecord::reset();
    play(1000 * ms, 20'000, 999 * ms, 50 * ms + 30'000, 50 * ms - 5'000, 300 * ms, 10 * ms + 7'000);
    play(3000 * ms, 41'000, unknown, 50 * ms, 50 * ms + 120'000, 5 * ms, unknown);
    const std::vector<Dunk> dunks = TimingRecord::recent();
    ASSERT_EQ(dunks.size(), 2u);
    EXPECT_EQ(dunks[0].number, 1u);
    EXPECT_EQ(dunks[0].boost_sent_ns, 1000 * ms + 20'000);
    EXPECT_EQ(dunks[0].detection_ns, 20'000);
    EXPECT_EQ(dunks[0].since_up_ns, 1 * ms);
    EXPECT_EQ(TimingRecord::detection_bound(dunks[0]), 1 * ms + 20'000);
    EXPECT_EQ(dunks[0].tap_ns, 50 * ms + 30'000);
    EXPECT_EQ(dunks[0].gap_ns, 50 * ms - 5'000);
    EXPECT_EQ(dunks[0].release_ns, 10 * ms + 7'000);
    EXPECT_EQ(dunks[1].number, 2u);
    EXPECT_EQ(dunks[1].detection_ns, 41'000);
    EXPECT_EQ(dunks[1].since_up_ns, unknown);  // no pass saw the shortcut up first
    EXPECT_EQ(TimingRecord::detection_bound(dunks[1]), unknown);
    EXPECT_EQ(dunks[1].gap_ns, 50 * ms + 120'000);
    EXPECT_EQ(dunks[1].release_ns, unknown);  // still held
    EXPECT_EQ(TimingRecord::published(), 2u);
}

TEST(TimingRecordRing, ReleaseCountsFromTheLastLetGoOfThisDunkOnly) {
    TimingRecord::reset();
    TimingRecord::held_key_released(5 * ms);  // nothing published: nothing to note
    EXPECT_TRUE(TimingRecord::recent().empty());

    play(1000 * ms, 0, 999 * ms, 50 * ms, 50 * ms, 200 * ms, 3 * ms);
    // A let-go from before the second press belongs to the first dunk: the
    // second, ended by the shutdown's last resort, has no release figure.
    play(2000 * ms, 0, 1999 * ms, 50 * ms, 50 * ms, 0, unknown);
    TimingRecord::held_key_released(2500 * ms);
    EXPECT_EQ(TimingRecord::recent().back().release_ns, unknown);

    play(3000 * ms, 0, 2999 * ms, 50 * ms, 50 * ms, 0, unknown);
    TimingRecord::let_go_seen(3400 * ms);
    TimingRecord::held_key_released(3410 * ms);
    TimingRecord::held_key_released(3500 * ms);  // a second key-up of the same dunk
    EXPECT_EQ(TimingRecord::recent().back().release_ns, 10 * ms);
}

TEST(TimingRecordRing, KeepsTheLastHundredOldestFirst) {
    TimingRecord::reset();
    for (int i = 1; i <= 250; ++i) play(i * 1000 * ms, i, unknown, 50 * ms, 50 * ms, 0, unknown);
    const std::vector<Dunk> dunks = TimingRecord::recent();
    ASSERT_EQ(dunks.size(), TimingRecord::capacity);
    for (std::size_t i = 0; i < dunks.size(); ++i) {
        EXPECT_EQ(dunks[i].number, 151 + i);
        EXPECT_EQ(dunks[i].detection_ns, static_cast<std::int64_t>(151 + i));
    }
    EXPECT_EQ(TimingRecord::published(), 250u);
}

TEST(TimingRecordFigures, MedianAndWorstLeaveUnknownOut) {
    struct Case {
        std::vector<std::int64_t> values;
        std::size_t count;
        std::int64_t median;
        std::int64_t worst;
    };
    const Case cases[] = {
        {{}, 0, unknown, unknown},
        {{unknown, unknown}, 0, unknown, unknown},
        {{7}, 1, 7, 7},
        {{9, 1, 5}, 3, 5, 9},
        {{4, unknown, 10, 2, 8}, 4, 6, 10},  // even count: the mean of 4 and 8
        {{50 * ms, 50 * ms + 1, 50 * ms + 2, 50 * ms + 400'000}, 4, 50 * ms + 1, 50 * ms + 400'000},
    };
    for (const Case& c : cases) {
        const TimingRecord::Figure f = TimingRecord::figure_of(c.values);
        EXPECT_EQ(f.count, c.count);
        EXPECT_EQ(f.median, c.median);
        EXPECT_EQ(f.worst, c.worst);
    }
}

TEST(TimingRecordFigures, OverTheDunksOfTheRecord) {
    TimingRecord::reset();
    play(1000 * ms, 10'000, 999 * ms, 50 * ms + 100'000, 50 * ms, 100 * ms, 9 * ms);
    play(2000 * ms, 30'000, unknown, 50 * ms + 300'000, 50 * ms, 100 * ms, 10 * ms);
    play(3000 * ms, 20'000, 2998 * ms, 50 * ms + 200'000, 50 * ms, 100 * ms, unknown);
    const auto dunks = TimingRecord::recent();
    const auto tap = TimingRecord::figure(dunks, [](const Dunk& d) { return d.tap_ns; });
    EXPECT_EQ(tap.count, 3u);
    EXPECT_EQ(tap.median, 50 * ms + 200'000);
    EXPECT_EQ(tap.worst, 50 * ms + 300'000);
    const auto release = TimingRecord::figure(dunks, [](const Dunk& d) { return d.release_ns; });
    EXPECT_EQ(release.count, 2u);
    EXPECT_EQ(release.median, 9 * ms + 500'000);
    const auto bound = TimingRecord::figure(dunks, TimingRecord::detection_bound);
    EXPECT_EQ(bound.count, 2u);
    EXPECT_EQ(bound.worst, 2 * ms + 20'000);
}

TEST(TimingRecordRing, ReportListsEveryDunkOnALine) {
    TimingRecord::reset();
    play(1000 * ms, 20'000, 999 * ms, 50 * ms, 50 * ms, 10 * ms, 3 * ms);
    play(2000 * ms, 5, unknown, 51 * ms, 49 * ms, 10 * ms, unknown);
    EXPECT_EQ(TimingRecord::report(),
              "# number boost_sent_ns detection_ns since_up_ns tap_ns gap_ns release_ns (-1: not measured)\n"
              "1 1000020000 20000 1000000 50000000 50000000 3000000\n"
              "2 2000000005 5 -1 51000000 49000000 -1\n");
}

// The GUI copies while the monitor and the watcher write without a lock:
// every copy it gets is one dunk whole, never fields of two. Each dunk's
// fields are derived from its number, so a torn copy shows.
TEST(TimingRecordRing, ReaderNeverSeesATornDunk) {
    TimingRecord::reset();
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (std::int64_t n = 1; n <= 20000; ++n) {
            TimingRecord::press_detected(n * 1000, n * 1000 + n, n * 1000 - 7 * n);
            TimingRecord::tap_played(n * 1000 + 2 * n, n * 1000 + 5 * n, n * 1000 + 9 * n);
            TimingRecord::let_go_seen(n * 1000 + 10 * n);
            TimingRecord::held_key_released(n * 1000 + 13 * n);
        }
        done = true;
    });
    std::size_t copies = 0;
    bool torn = false;
    for (bool last = false; !last && !torn;) {
        last = done.load();  // one more look after the writer is through
        for (const Dunk& d : TimingRecord::recent()) {
            const auto n = static_cast<std::int64_t>(d.number);
            ++copies;
            const bool whole = d.boost_sent_ns == n * 1000 + n && d.detection_ns == n && d.since_up_ns == 7 * n &&
                               d.tap_ns == 3 * n && d.gap_ns == 4 * n &&
                               (d.release_ns == unknown || d.release_ns == 3 * n);
            if (!whole) {
                torn = true;
                ADD_FAILURE() << "torn copy of dunk " << n;
                break;
            }
        }
    }
    writer.join();
    EXPECT_GT(copies, 0u);
    EXPECT_EQ(TimingRecord::recent().size(), TimingRecord::capacity);
}

}  // namespace

// ---- The figures the real monitor and sequencer write, in virtual time
// (whole milliseconds, so a send's own time is 0 and every figure is exact).

#include "config/config_store.h"
#include "macro/dunk_sequencer.h"
#include "macro/game_filter.h"
#include "macro/hotkey_monitor.h"
#include "macro/monitor_thread.h"
#include "platform/platform.h"
#include "config/player_options.h"
#include "sim_world.h"
#include "test_support.h"

namespace {

constexpr int vk_r = 82;

// The user's part of one case: presses, releases, and changes from elsewhere.
struct Step {
    std::int64_t t;
    // stall_next_pass: the monitor's next pass is held up 3 ms at its start
    // (its first key read), before it reads the clock, as a busy machine would.
    // slow_sends: every key event sent from then on takes 20 ms.
    // watcher_at_let_go: at the monitor's next let-go of the shortcut, the
    // release watcher runs between its steps (as it may on a real system).
    enum { press, release, switch_off, shutdown, stall_next_pass, slow_sends, watcher_at_let_go } what;
};

// A dunk's figures in whole ms (unknown as -1).
struct Figures {
    std::int64_t detection, since_up, tap, gap, release;
    bool operator==(const Figures&) const = default;
};
void PrintTo(const Figures& f, std::ostream* out) {
    *out << "{detection " << f.detection << ", since_up " << f.since_up << ", tap " << f.tap << ", gap " << f.gap
         << ", release " << f.release << "}";
}
std::int64_t whole_ms(std::int64_t ns) { return ns == unknown ? unknown : ns / ms; }

std::vector<Figures> run_monitor(const std::vector<Step>& steps, std::int64_t end, bool changes_signalled,
                                 bool pressed_before_start = false) {
    test_support::ConfigFolder folder;
    test_support::reset_key_config();
    player_options.reset();
    GameFilter::start();
    ConfigStore::save();
    TimingRecord::reset();
    {
        sim::World world;
        world.signal_key_changes(changes_signalled);
        if (pressed_before_start) world.press(vk_r);
        MonitorThread monitor;
        monitor.start();
        for (const Step& s : steps) {
            world.sleep_until(s.t);
            switch (s.what) {
            case Step::press: world.press(vk_r); break;
            case Step::release: world.release(vk_r); break;
            case Step::switch_off: key_config.tool_enabled = false; break;
            case Step::shutdown: monitor.stop(); break;
            case Step::stall_next_pass:
                world.at({"monitor", sim::Seam::read_key, key_config.tool_toggle_key.load()},
                         [] { platform::sleep_ms(3); });
                break;
            case Step::slow_sends: world.set_send_latency(20); break;
            case Step::watcher_at_let_go:
                world.at({"monitor", sim::Seam::point, -1, false, "let-go"}, [&world] { world.run_now("watcher"); });
                break;
            }
        }
        world.sleep_until(end);
        monitor.stop();
    }
    GameFilter::stop();
    std::vector<Figures> out;
    for (const Dunk& d : TimingRecord::recent()) {
        out.push_back({whole_ms(d.detection_ns), whole_ms(d.since_up_ns), whole_ms(d.tap_ns), whole_ms(d.gap_ns),
                       whole_ms(d.release_ns)});
    }
    return out;
}

TEST(TimingRecordMonitor, FiguresOfEachDunkInVirtualTime) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool pressed_before_start;
        std::vector<Figures> polled, signalled;
    };
    const Case cases[] = {
        // Polled, the last pass that saw R up was 1 ms before the one that
        // saw it down; signalled, the monitor rested from its first pass at
        // 0 until the press woke it. The let-go at 400 is seen by the pass
        // at 400; the watcher's poll, from 200 every 10 ms, then at 410.
        {"held", {{100, Step::press}, {400, Step::release}}, false,
         {{0, 1, 50, 50, 10}}, {{0, 100, 50, 50, 10}}},
        // Signalled, the monitor passes until the held X is up (410), then
        // rests until the next press.
        {"two dunks", {{100, Step::press}, {400, Step::release}, {1000, Step::press}, {1255, Step::release}}, false,
         {{0, 1, 50, 50, 10}, {0, 1, 50, 50, 5}}, {{0, 100, 50, 50, 10}, {0, 590, 50, 50, 5}}},
        // Let go during the tap: the first pass after it is at 201.
        {"let go during the tap", {{100, Step::press}, {130, Step::release}}, false,
         {{0, 1, 50, 50, 9}}, {{0, 100, 50, 50, 9}}},
        // Switched off from the panel while held: the pass at 300 lets go.
        {"switched off while held", {{100, Step::press}, {300, Step::switch_off}}, false,
         {{0, 1, 50, 50, 10}}, {{0, 100, 50, 50, 10}}},
        // The shutdown lets go on the user's behalf; the watcher follows.
        {"shutdown while held", {{100, Step::press}, {505, Step::shutdown}}, false,
         {{0, 1, 50, 50, 5}}, {{0, 100, 50, 50, 5}}},
        // The pass after the press starts 3 ms late. Signalled, the
        // detection counts from the change heard at 100, the hand-off to the
        // pass included; polled, only the pass knows (from the last one
        // that saw R up at 99, to 103). The watcher polls from 203: 403.
        {"pass held up after the press", {{100, Step::stall_next_pass}, {100, Step::press}, {400, Step::release}},
         false, {{0, 4, 50, 50, 3}}, {{3, 100, 50, 50, 3}}},
        // Already down at the first pass: nothing bounds the detection.
        {"down at start", {{300, Step::release}}, true,
         {{0, unknown, 50, 50, 10}}, {{0, unknown, 50, 50, 10}}},
        // R let go during a slow boost send (sent from 100, in effect at
        // 120): the change heard at 110 is the let-go, not the press, so the
        // detection counts from the pass that saw R down. Every send takes
        // 20 ms; the pass at 241, after the dunk's last send, sees R up, and
        // the watcher, started at 240, at 250.
        {"let go during a slow boost send", {{0, Step::slow_sends}, {100, Step::press}, {110, Step::release}}, false,
         {{0, 1, 50, 50, 9}}, {{0, 100, 50, 50, 9}}},
        // The watcher runs at the let-go of a second dunk, between the
        // monitor's steps: the let-go is stamped before the watcher can see
        // the shortcut up, so its release counts from this dunk's let-go,
        // never the first's. (Not seeing it up yet, it looks again 10 ms on.)
        {"watcher at the let-go", {{100, Step::press}, {400, Step::release}, {1000, Step::press},
                                   {1000, Step::watcher_at_let_go}, {1300, Step::release}}, false,
         {{0, 1, 50, 50, 10}, {0, 1, 50, 50, 10}}, {{0, 100, 50, 50, 10}, {0, 590, 50, 50, 10}}},
        // The same at a switch-off from the panel.
        {"watcher at a switch-off", {{100, Step::press}, {400, Step::release}, {1000, Step::press},
                                     {1000, Step::watcher_at_let_go}, {1300, Step::switch_off}}, false,
         {{0, 1, 50, 50, 10}, {0, 1, 50, 50, 10}}, {{0, 100, 50, 50, 10}, {0, 590, 50, 50, 10}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run_monitor(c.steps, 2000, false, c.pressed_before_start), c.polled) << c.name << ", polled";
        EXPECT_EQ(run_monitor(c.steps, 2000, true, c.pressed_before_start), c.signalled) << c.name << ", signalled";
    }
}

}  // namespace
