// The precise pause of the real backends, written once over what each of
// them gives: a clock, a coarse wait and one turn of a spin. The coarse wait
// is cheap but wakes late by a varying amount, so it is asked to end a margin
// before the deadline and the spin covers the rest on the clock. Why the
// margin is 1 ms: bench/studies/pause/pause.md ("The margin").
#pragma once

#include <cstdint>

namespace platform {

// How long before the deadline the coarse wait is asked to end.
inline constexpr std::int64_t precise_spin_margin_ns = 1'000'000;

// Pauses until `now_ns()` reads at least `deadline_ns`, and never returns
// before that. `wait_until(t)` is asked at most once, only when t = the
// deadline less the margin is still ahead; it may end early or late (a wait
// that overshoots the deadline makes the pause late, with no spin after it).
// `spin_turn()` is called between clock reads until the deadline.
template <typename Now, typename WaitUntil, typename SpinTurn>
void pause_until(std::int64_t deadline_ns, Now&& now_ns, WaitUntil&& wait_until, SpinTurn&& spin_turn) {
    const std::int64_t wake = deadline_ns - precise_spin_margin_ns;
    if (wake > now_ns()) wait_until(wake);
    while (now_ns() < deadline_ns) spin_turn();
}

}  // namespace platform
