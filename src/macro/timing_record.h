// The tool's own timing of its last dunks, from its own clock
// (platform::precise_now_ns: QueryPerformanceCounter, CLOCK_MONOTONIC), so a
// player sees on the one machine we never run on whether it keeps the
// timing. The monitor and the release watcher write a fixed ring of slots
// with no lock and no allocation (each slot a sequence-counted set of
// atomics); the GUI reads consistent copies at its own pace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace TimingRecord {

// How many dunks the record keeps: the last ones, the oldest dropped first.
inline constexpr std::size_t capacity = 100;
// A figure that was not measured (no pass saw the shortcut up before the
// press; a held key not let go yet).
inline constexpr std::int64_t unknown = -1;

// One dunk, in nanoseconds on the tool's clock. Every "sent" time is read
// just before the key event goes to the system, where the bench stamps the
// sends from outside.
struct Dunk {
    std::uint64_t number = 0;            // 1 for the first dunk since start
    std::int64_t boost_sent_ns = 0;      // the clock when the boost key went down
    std::int64_t detection_ns = unknown; // the press noticed → boost key sent: heard by the
                                         // backend where it signals key changes, else the
                                         // pass that saw the shortcut down
    std::int64_t since_up_ns = unknown;  // the last pass that saw it up → the press noticed: it
                                         // came in between, so detection + since_up bounds it
    std::int64_t tap_ns = unknown;       // tapped key down sent → its up sent
    std::int64_t gap_ns = unknown;       // tapped key up sent → held key down sent
    std::int64_t release_ns = unknown;   // let-go seen → held key up sent
};

// ---- Writers: the monitor and the release watcher. No lock, no allocation.

// The monitor sent the boost key for a new press: `noticed_ns` is its clock
// reading when it knew of the press (the backend's receipt of the change, or
// the pass before it read the shortcut), `boost_ns` before the send,
// `last_up_ns` the reading of the last pass that saw the shortcut up
// (unknown when none did). Kept until the dunk's tap has been played.
void press_detected(std::int64_t noticed_ns, std::int64_t boost_ns, std::int64_t last_up_ns);

// The sequencer played the tap: the clock before each of its three sends
// (tapped key down, tapped key up, held key down). Publishes the dunk with
// the detection noted last; its release follows.
void tap_played(std::int64_t tap_down_ns, std::int64_t tap_up_ns, std::int64_t held_down_ns);

// The shortcut counts as let go from `ns` on (the pass that saw it up, a
// switch-off, the shutdown). Call before clearing the flag the watcher reads.
void let_go_seen(std::int64_t ns);

// The held key of the last published dunk was let go: the clock before its
// key-up was sent. Its release is counted from the last let_go_seen; a
// second call for the same dunk changes nothing. Callers take turns (the
// sequencer's lock), never two at once.
void held_key_released(std::int64_t up_ns);

// ---- Readers: any thread (the GUI), at its own pace.

// How many dunks have been published since start (or the last reset):
// changes when there is something new to show.
std::uint64_t published();
// Grows with every write (a dunk published, a release noted).
std::uint64_t changes();

// The dunks now in the ring, oldest first, each a consistent copy; at most
// `capacity`. A slot being written at that moment is retried a few times,
// then left out of this copy.
std::vector<Dunk> recent();

// The figures of one measure over a set of dunks: how many measured it, the
// median (the mean of the two middle values for an even count) and the
// worst (the largest), in ns; unknown values are left out, and with none
// both stay unknown.
struct Figure {
    std::size_t count = 0;
    std::int64_t median = unknown;
    std::int64_t worst = unknown;
};
Figure figure_of(std::vector<std::int64_t> values);
template <class Measure>
Figure figure(const std::vector<Dunk>& dunks, Measure measure) {
    std::vector<std::int64_t> values;
    values.reserve(dunks.size());
    for (const Dunk& d : dunks) values.push_back(measure(d));
    return figure_of(std::move(values));
}

// The bound of a dunk's detection, detection + since_up: the press came no
// earlier than that before the boost key went down. Unknown when either is.
std::int64_t detection_bound(const Dunk& d);

// The record as text lines for a bench to read: a comment line, then one
// line per dunk, oldest first:
//   <number> <boost_sent_ns> <detection_ns> <since_up_ns> <tap_ns> <gap_ns> <release_ns>
// (-1 where unknown).
std::string report();

// Empties the record (tests; the program starts with it empty).
void reset();

}  // namespace TimingRecord
