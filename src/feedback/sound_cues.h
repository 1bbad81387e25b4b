// Short tones that tell a player behind a full-screen game what the tool just
// switched to. The switching code queues a cue and goes on; a player thread
// of its own plays it through platform::play_pcm. Tones are made in code.
#pragma once

#include "config/key_config.h"

#include <cstdint>
#include <functional>
#include <vector>

// On: rising two-tone; off: falling two-tone (the usual on/off idiom, heard
// as a direction). Single: one short high beep; double: two shorter, higher
// beeps (as many beeps as hands). All under 150 ms.
enum class Cue : std::uint8_t { ToolOn, ToolOff, Single, Double };

namespace SoundCues {

constexpr std::uint32_t sample_rate = 48000;
// Peak level of every tone: a quarter of full scale (about -12 dBFS).
constexpr double peak_level = 0.25;

// "tool-on", "tool-off", "single", "double".
const char* cue_name(Cue cue);
Cue for_tool(bool enabled);
Cue for_dunk_type(DunkType type);

// One tone segment; a frequency of 0 is silence.
struct Tone {
    double hz;
    std::uint32_t ms;
};
const std::vector<Tone>& tones_of(Cue cue);
// The cue's samples at sample_rate, 16-bit mono, with 5 ms fades so that no
// segment clicks.
std::vector<std::int16_t> render(Cue cue);

// Adds the cue to the player's queue and returns at once; never waits on
// audio (one short lock, no allocation beyond the small queue). Does nothing
// while player_options.sound_cues is off. Beyond four waiting cues the oldest
// is dropped: the newest state is the one worth hearing. Any thread.
void queue(Cue cue);

// Starts the player thread; false when it cannot start (cues are then only
// queued, never played; the tool works on). The shell calls it once, before
// the monitor starts.
bool start();

// Ends the player: a cue it is playing is cut short (platform::stop_sound),
// waiting cues are dropped, and the thread is joined once it has ended,
// within 300 ms; a player that a stalled sound device still holds then is
// left to the program's exit (one diagnostic line says so). The shell calls
// it after the monitor has been joined and the keys let go.
void stop();

// Called (under the queue's lock, on the queueing thread) for every cue
// queue() accepts; tests use it to log cues in virtual time. Empty: none.
void set_queue_observer(std::function<void(Cue)> observer);

}  // namespace SoundCues
