#include "feedback/sound_cues.h"

#include "platform/assert.h"
#include "platform/platform.h"
#include "config/player_options.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>

namespace SoundCues {
namespace {

// The player sleeps until a cue is queued or the player stops (a word on
// `work`, through the seam so the simulation runs it in virtual time), with
// no time-out: a word given while nobody waits is kept for the next wait, so
// none is lost, and at rest the thread never wakes.
constexpr std::size_t queue_limit = 4;
constexpr double fade_ms = 5.0;
// How long a stop waits for the player: a cue asked to end stops at once, one
// that slipped past the request plays out (the longest, 120 ms, and the
// sound server's drain). A device that answers nothing holds the player
// longer: the program ends without it.
constexpr std::uint32_t stop_bound_ms = 300;
constexpr const char* line_no_device = "没有可用的声音设备，提示音已跳过";
constexpr const char* line_stalled = "声音设备没有响应，不再等待提示音结束";

std::mutex queue_mutex;  // guards the three values below; never held while playing
std::deque<Cue> waiting;
std::function<void(Cue)> observer;

// Each start is a new epoch; the player of an epoch runs while it is the
// current one (0: none). A player left behind in a stalled device, should
// it ever come back, finds its epoch gone and ends without another cue.
std::atomic<std::uint32_t> current_epoch{0};
std::atomic<std::uint32_t> ended_epoch{0};  // the newest epoch whose player has ended
std::uint32_t last_epoch = 0;               // the shell's thread only
platform::Wakeup work;  // a cue was queued, or the player should stop
platform::Thread player;  // started and joined (or given up) by the shell's thread only
platform::OwningThread shell_thread;  // the one that started the player, while it runs

// What a player left behind still touches when it ends: never destroyed, so
// that may happen during the program's exit too.
platform::Wakeup& player_ended() {
    static auto* ended = new platform::Wakeup;
    return *ended;
}

std::optional<Cue> next_cue() {
    const std::lock_guard lock(queue_mutex);
    if (waiting.empty()) return std::nullopt;
    const Cue cue = waiting.front();
    waiting.pop_front();
    return cue;
}

void play_loop(std::uint32_t epoch) {
    const auto running = [epoch] { return current_epoch.load() == epoch; };
    bool noted_no_device = false;
    while (running()) {
        const std::optional<Cue> cue = next_cue();
        if (!cue) {
            work.wait();
            continue;
        }
        const bool played = platform::play_pcm(cue_name(*cue), render(*cue), sample_rate);
        if (!running()) break;  // stopped during the cue: whatever the call said, it was cut short
        if (!played && !noted_no_device) {
            noted_no_device = true;
            platform::diagnostic_line(line_no_device);
        }
    }
    // ended_epoch = max(ended_epoch, epoch): one left behind may end late.
    for (std::uint32_t seen = ended_epoch.load(); seen < epoch && !ended_epoch.compare_exchange_weak(seen, epoch);) {
    }
    player_ended().notify();
}

// Waits up to stop_bound_ms for the player of `epoch` to end.
bool player_ends_within_bound(std::uint32_t epoch) {
    const std::int64_t since = platform::now_ms();
    for (;;) {
        if (ended_epoch.load() >= epoch) return true;
        const std::int64_t waited = platform::now_ms() - since;
        if (waited >= stop_bound_ms) return false;
        player_ended().wait_ms(static_cast<std::uint32_t>(stop_bound_ms - waited));
    }
}

}  // namespace

const char* cue_name(Cue cue) {
    switch (cue) {
        case Cue::ToolOn: return "tool-on";
        case Cue::ToolOff: return "tool-off";
        case Cue::Single: return "single";
        case Cue::Double: return "double";
    }
    return "?";
}

Cue for_tool(bool enabled) { return enabled ? Cue::ToolOn : Cue::ToolOff; }

Cue for_dunk_type(DunkType type) { return type == DunkType::Single ? Cue::Single : Cue::Double; }

const std::vector<Tone>& tones_of(Cue cue) {
    static const std::vector<Tone> on{{660, 55}, {0, 10}, {990, 55}};
    static const std::vector<Tone> off{{990, 55}, {0, 10}, {660, 55}};
    static const std::vector<Tone> single{{1320, 80}};
    static const std::vector<Tone> twice{{1760, 40}, {0, 30}, {1760, 40}};
    switch (cue) {
        case Cue::ToolOn: return on;
        case Cue::ToolOff: return off;
        case Cue::Single: return single;
        case Cue::Double: return twice;
    }
    return single;
}

std::vector<std::int16_t> render(Cue cue) {
    constexpr double pi = 3.14159265358979323846;
    std::vector<std::int16_t> samples;
    for (const Tone& tone : tones_of(cue)) {
        const std::size_t count = static_cast<std::size_t>(tone.ms) * sample_rate / 1000;
        const double fade = fade_ms * sample_rate / 1000.0;
        for (std::size_t i = 0; i < count; ++i) {
            double value = 0.0;
            if (tone.hz > 0) {
                const double edge = std::min(static_cast<double>(i), static_cast<double>(count - 1 - i));
                const double gain = edge < fade ? 0.5 - 0.5 * std::cos(pi * edge / fade) : 1.0;
                value = peak_level * gain * std::sin(2.0 * pi * tone.hz * static_cast<double>(i) / sample_rate);
            }
            samples.push_back(static_cast<std::int16_t>(std::lround(value * 32767.0)));
        }
    }
    return samples;
}

void queue(Cue cue) {
    if (!player_options.sound_cues.load()) return;
    const std::lock_guard lock(queue_mutex);
    if (waiting.size() >= queue_limit) waiting.pop_front();
    waiting.push_back(cue);
    if (observer) observer(cue);
    work.notify();
}

bool start() {
    if (player.joinable()) {
        HW_ASSERT(shell_thread.is_current());
        return true;
    }
    const std::uint32_t epoch = ++last_epoch;
    current_epoch = epoch;
    try {
        player = platform::Thread("sound", [epoch] { play_loop(epoch); });
    } catch (const std::system_error&) {
        current_epoch = 0;
        return false;
    }
    shell_thread.claim();
    return true;
}

void stop() {
    if (player.joinable()) {
        HW_ASSERT(shell_thread.is_current());
        shell_thread.release();
        const std::uint32_t epoch = current_epoch.exchange(0);
        work.notify();
        platform::stop_sound();  // a cue under way ends now rather than plays out
        if (player_ends_within_bound(epoch)) {
            player.join();
        } else {
            player.detach();
            platform::diagnostic_line(line_stalled);
        }
    }
    const std::lock_guard lock(queue_mutex);
    waiting.clear();
}

void set_queue_observer(std::function<void(Cue)> new_observer) {
    const std::lock_guard lock(queue_mutex);
    observer = std::move(new_observer);
}

}  // namespace SoundCues
