// The sound cues: the tones themselves, and the player thread in virtual
// time (cues played one after another, a queue that never blocks the
// queueing thread, no sound device noted once).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "feedback/sound_cues.h"
#include "platform/platform.h"
#include "config/player_options.h"
#include "sim_world.h"

namespace {

// Power of one frequency over a stretch of samples (Goertzel).
double power_at(const std::vector<std::int16_t>& s, std::size_t from, std::size_t count, double hz) {
    const double k = 2.0 * std::cos(2.0 * 3.14159265358979323846 * hz / SoundCues::sample_rate);
    double a = 0, b = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        const double c = s[i] + k * a - b;
        b = a;
        a = c;
    }
    return a * a + b * b - k * a * b;
}

struct ToneCase {
    const char* test_name;
    Cue cue;
    const char* name;
    std::int64_t ms;
    std::vector<double> pitches;  // the strongest frequency in each sounding 10 ms slice, merged
};

class CueTone : public ::testing::TestWithParam<ToneCase> {};

TEST_P(CueTone, ShortModestAndDistinct) {
    const ToneCase& c = GetParam();
    EXPECT_STREQ(SoundCues::cue_name(c.cue), c.name);
    const auto samples = SoundCues::render(c.cue);
    EXPECT_EQ(static_cast<std::int64_t>(samples.size()), c.ms * SoundCues::sample_rate / 1000);
    EXPECT_LT(c.ms, 150);
    int peak = 0;
    for (const auto v : samples) peak = std::max(peak, std::abs(static_cast<int>(v)));
    EXPECT_LE(peak, static_cast<int>(SoundCues::peak_level * 32767) + 1);
    EXPECT_GT(peak, static_cast<int>(SoundCues::peak_level * 32767 * 0.95));
    // Faded in and out: no click at either end.
    EXPECT_LT(std::abs(samples.front()), 50);
    EXPECT_LT(std::abs(samples.back()), 400);
    // And the fades take time: the first and the last 2.5 ms stay under half
    // the peak (an end sample alone is near 0 for a fade of any length).
    const std::size_t edge = SoundCues::sample_rate / 400;
    ASSERT_GT(samples.size(), 2 * edge);
    int head = 0, tail = 0;
    for (std::size_t i = 0; i < edge; ++i) {
        head = std::max(head, std::abs(static_cast<int>(samples[i])));
        tail = std::max(tail, std::abs(static_cast<int>(samples[samples.size() - 1 - i])));
    }
    EXPECT_LT(2 * head, peak) << "first 2.5 ms";
    EXPECT_LT(2 * tail, peak) << "last 2.5 ms";

    const std::vector<double> candidates{660, 990, 1320, 1760};
    const std::size_t slice = SoundCues::sample_rate / 100;
    std::vector<double> heard;
    for (std::size_t at = 0; at + slice <= samples.size(); at += slice) {
        double best = 0, best_power = 0, total = 0;
        for (const double hz : candidates) {
            const double p = power_at(samples, at, slice, hz);
            total += p;
            if (p > best_power) best_power = p, best = hz;
        }
        const bool sounding = best_power > 1e9;
        if (!sounding) {
            heard.push_back(0);
        } else if (heard.empty() || heard.back() != best) {
            heard.push_back(best);
        }
    }
    std::vector<double> pitches;  // silences dropped, repeats after a silence kept
    for (std::size_t i = 0; i < heard.size(); ++i) {
        if (heard[i] == 0) continue;
        if (i == 0 || heard[i - 1] != heard[i]) pitches.push_back(heard[i]);
    }
    EXPECT_EQ(pitches, c.pitches);
}

INSTANTIATE_TEST_SUITE_P(Cues, CueTone,
                         ::testing::Values(ToneCase{"ToolOn", Cue::ToolOn, "tool-on", 120, {660, 990}},
                                           ToneCase{"ToolOff", Cue::ToolOff, "tool-off", 120, {990, 660}},
                                           ToneCase{"Single", Cue::Single, "single", 80, {1320}},
                                           ToneCase{"Double", Cue::Double, "double", 110, {1760, 1760}}),
                         [](const auto& info) { return std::string(info.param.test_name); });

class Player : public ::testing::Test {
protected:
    Player() {
        player_options.reset();
        sim::set_sound_device(true);
        sim::take_played_sounds();
        sim::take_diagnostics();
    }
    ~Player() override {
        SoundCues::stop();
        sim::set_sound_device(true);
        sim::set_sound_output(sim::SoundOutput::plays);
    }

    static std::vector<std::string> played_names() {
        std::vector<std::string> names;
        for (const auto& p : sim::take_played_sounds()) names.push_back(p.name);
        return names;
    }
};

TEST_F(Player, PlaysQueuedCuesInOrderOffTheQueueingThread) {
    sim::World world;
    ASSERT_TRUE(SoundCues::start());
    world.sleep(5);
    // Queued at 5 ms: the caller does not wait for anything.
    SoundCues::queue(Cue::ToolOff);
    SoundCues::queue(Cue::Double);
    EXPECT_EQ(world.now(), 5);
    world.sleep(400);
    SoundCues::stop();
    const auto played = sim::take_played_sounds();
    ASSERT_EQ(played.size(), 2u);
    // The player starts at once on the queueing; each sound lasts its length.
    EXPECT_EQ(played[0].t, 5);
    EXPECT_EQ(played[0].name, "tool-off");
    EXPECT_EQ(played[0].ms, 120);
    EXPECT_EQ(played[0].thread, "sound");
    EXPECT_EQ(played[1].t, 125);
    EXPECT_EQ(played[1].name, "double");
    EXPECT_TRUE(sim::take_diagnostics().empty());
}

TEST_F(Player, AnIdlePlayerSleepsAndAStopEndsItAtOnce) {
    sim::World world;
    ASSERT_TRUE(SoundCues::start());
    world.sleep(10);
    // Nothing queued: it never wakes.
    const std::uint64_t before = world.resumes("sound");
    world.sleep(10000);
    EXPECT_EQ(world.resumes("sound") - before, 0u);
    // A cue after the long rest still starts at once.
    SoundCues::queue(Cue::Single);
    world.sleep(234);
    EXPECT_EQ(world.resumes("sound") - before, 2u);  // woken by the queue, back from the sound
    SoundCues::stop();  // at rest again: the join does not wait
    EXPECT_EQ(world.now(), 10244);
    const auto played = sim::take_played_sounds();
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].t, 10010);
    EXPECT_EQ(played[0].name, "single");
}

TEST(Wakeup, AWordKeptForTheNextWaitAndATimeoutInVirtualTime) {
    sim::World world;
    platform::Wakeup wakeup;
    wakeup.notify();
    wakeup.notify();  // several count as one
    EXPECT_TRUE(wakeup.wait_ms(50));
    EXPECT_EQ(world.now(), 0);
    EXPECT_FALSE(wakeup.wait_ms(50));  // used up
    EXPECT_EQ(world.now(), 50);
    platform::Thread waker("waker", [&] {
        platform::sleep_ms(20);
        wakeup.notify();
    });
    EXPECT_TRUE(wakeup.wait_ms(1000));
    EXPECT_EQ(world.now(), 70);
    waker.join();
}

TEST(Wakeup, AnUntimedWaitEndsOnlyAtTheWord) {
    sim::World world;
    platform::Wakeup wakeup;
    wakeup.notify();
    wakeup.wait();  // the word kept from before the wait
    EXPECT_EQ(world.now(), 0);
    platform::Thread waker("waker", [&] {
        platform::sleep_ms(5000);
        wakeup.notify();
    });
    wakeup.wait();  // no time-out: the clock goes as far as the waker's word
    EXPECT_EQ(world.now(), 5000);
    waker.join();
    EXPECT_FALSE(wakeup.wait_ms(10));  // used up
}

TEST_F(Player, AtMostFourWaitingTheNewestKept) {
    sim::World world;
    for (const Cue cue : {Cue::ToolOn, Cue::ToolOff, Cue::Single, Cue::Double, Cue::ToolOn, Cue::Single}) {
        SoundCues::queue(cue);
    }
    ASSERT_TRUE(SoundCues::start());
    world.sleep(1000);
    SoundCues::stop();
    std::vector<std::string> names;
    for (const auto& p : sim::take_played_sounds()) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"single", "double", "tool-on", "single"}));
}

TEST_F(Player, SwitchedOffQueuesNothing) {
    sim::World world;
    player_options.sound_cues = false;
    ASSERT_TRUE(SoundCues::start());
    SoundCues::queue(Cue::ToolOn);
    world.sleep(200);
    SoundCues::stop();
    EXPECT_TRUE(sim::take_played_sounds().empty());
}

TEST_F(Player, NoSoundDeviceIsNotedOnceAndCuesGoOn) {
    sim::World world;
    sim::set_sound_device(false);
    ASSERT_TRUE(SoundCues::start());
    SoundCues::queue(Cue::ToolOn);
    world.sleep(50);
    SoundCues::queue(Cue::Single);
    world.sleep(50);
    EXPECT_EQ(sim::take_diagnostics(), std::vector<std::string>{"没有可用的声音设备，提示音已跳过"});
    // A device that appears later is used.
    sim::set_sound_device(true);
    SoundCues::queue(Cue::Double);
    world.sleep(200);
    SoundCues::stop();
    const auto played = sim::take_played_sounds();
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].name, "double");
    EXPECT_TRUE(sim::take_diagnostics().empty());
}

// The program's exit does not wait for a cue: one playing is cut short, in a
// device that works and in one that stopped taking samples but can still be
// reset; the cues behind it are dropped.
TEST_F(Player, AStopEndsTheCuePlayingNow) {
    for (const auto output : {sim::SoundOutput::plays, sim::SoundOutput::stalls_until_stopped}) {
        SCOPED_TRACE(static_cast<int>(output));
        sim::World world;
        sim::set_sound_output(output);
        ASSERT_TRUE(SoundCues::start());
        world.sleep(5);
        SoundCues::queue(Cue::ToolOn);  // 120 ms from 5
        SoundCues::queue(Cue::Single);
        world.sleep(45);
        SoundCues::stop();
        EXPECT_EQ(world.now(), 50);
        EXPECT_TRUE(world.live_threads().empty());
        EXPECT_EQ(played_names(), std::vector<std::string>{"tool-on"});
        EXPECT_TRUE(sim::take_diagnostics().empty());
    }
}

// A device or sound server that answers nothing, not even the stop, holds
// the program's exit for the stop's bound only; the player it holds is left
// behind and, should the call ever return, ends without another cue.
TEST_F(Player, ADeviceThatAnswersNothingHoldsTheStopForItsBoundOnly) {
    sim::World world;
    sim::set_sound_output(sim::SoundOutput::stalls);
    ASSERT_TRUE(SoundCues::start());
    world.sleep(5);
    SoundCues::queue(Cue::ToolOn);
    world.sleep(95);
    SoundCues::stop();
    EXPECT_EQ(world.now(), 100 + 300);
    EXPECT_EQ(sim::take_diagnostics(), std::vector<std::string>{"声音设备没有响应，不再等待提示音结束"});
    EXPECT_EQ(world.live_threads(), std::vector<std::string>{"sound"});
    SoundCues::queue(Cue::Double);
    sim::set_sound_output(sim::SoundOutput::plays);
    world.sleep(500);
    EXPECT_TRUE(world.live_threads().empty());
    EXPECT_EQ(played_names(), std::vector<std::string>{"tool-on"});
    EXPECT_TRUE(sim::take_diagnostics().empty());
}

TEST_F(Player, StopsWhenTheThreadCannotStart) {
    sim::World world;
    world.refuse_thread_starts(1);
    EXPECT_FALSE(SoundCues::start());
    SoundCues::queue(Cue::ToolOn);  // still returns at once
    SoundCues::stop();
    EXPECT_TRUE(world.live_threads().empty());
}

}  // namespace
