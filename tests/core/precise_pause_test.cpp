// The precise pause both real backends use (platform/precise_pause.h), over
// a fake clock: a coarse wait that ends a set distance from the time it was
// asked for, and spin turns of a set length.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/precise_pause.h"

namespace {

constexpr std::int64_t ms = 1'000'000;
constexpr std::int64_t us = 1'000;

struct PauseCase {
    const char* name;
    std::int64_t start;        // the clock when the pause begins
    std::int64_t deadline;
    std::int64_t wait_off;     // where the coarse wait ends against what it was asked (+ late, - early)
    std::int64_t turn;         // how long one spin turn takes
    std::vector<std::int64_t> waits;  // what the coarse wait is asked for
    int turns;
    std::int64_t end;          // the clock when the pause returns
};

class PrecisePause : public testing::TestWithParam<PauseCase> {};

TEST_P(PrecisePause, EndsAtTheFirstReadingAtOrPastTheDeadline) {
    const PauseCase& c = GetParam();
    std::int64_t clock = c.start;
    std::vector<std::int64_t> waits;
    int turns = 0;
    platform::pause_until(
        c.deadline, [&] { return clock; },
        [&](std::int64_t until) {
            waits.push_back(until);
            clock = until + c.wait_off;
        },
        [&] {
            ++turns;
            clock += c.turn;
        });
    EXPECT_EQ(waits, c.waits);
    EXPECT_EQ(turns, c.turns);
    EXPECT_EQ(clock, c.end);
    EXPECT_GE(clock, c.deadline);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrecisePause,
    testing::Values(
        PauseCase{"WaitsToTheMarginThenSpins", 0, 50 * ms, 0, 1 * us, {49 * ms}, 1000, 50 * ms},
        PauseCase{"LateWakeSpinsOnlyWhatIsLeft", 0, 50 * ms, 300 * us, 1 * us, {49 * ms}, 700, 50 * ms},
        PauseCase{"WakeAtTheDeadlineNeedsNoSpin", 0, 50 * ms, 1 * ms, 1 * us, {49 * ms}, 0, 50 * ms},
        // Past the deadline: the pause is as late as the wait, and spins no more.
        PauseCase{"WakePastTheDeadlineIsLateWithoutSpin", 0, 50 * ms, 2 * ms, 1 * us, {49 * ms}, 0, 51 * ms},
        // Woken early (an interrupted sleep, Sleep's whole milliseconds): the
        // spin covers the rest; the wait is not asked again.
        PauseCase{"EarlyWakeSpinsTheRest", 0, 50 * ms, -5 * ms, 1 * us, {49 * ms}, 6000, 50 * ms},
        PauseCase{"TurnsThatOvershootEndAtTheFirstPastIt", 0, 50 * ms, 0, 3 * us, {49 * ms}, 334, 50 * ms + 2 * us},
        PauseCase{"InsideTheMarginOnlySpins", 49 * ms + 500 * us, 50 * ms, 0, 1 * us, {}, 500, 50 * ms},
        PauseCase{"ExactlyAtTheMarginOnlySpins", 49 * ms, 50 * ms, 0, 1 * us, {}, 1000, 50 * ms},
        PauseCase{"DeadlinePassedReturnsAtOnce", 60 * ms, 50 * ms, 0, 1 * us, {}, 0, 60 * ms},
        PauseCase{"DeadlineNowReturnsAtOnce", 50 * ms, 50 * ms, 0, 1 * us, {}, 0, 50 * ms}),
    [](const testing::TestParamInfo<PauseCase>& info) { return std::string(info.param.name); });

}  // namespace
