// switch_timing: the monitor's switch timing on the real X11 backend, with
// sound cues on and off, and what queueing a cue costs the switching thread.
//
// Holds the dunk-type switch key (F2) down through the backend for a few
// seconds while the real monitor runs: each pass sees it and switches, then
// pauses 200 ms. The cue observer stamps every switch on the monitor's
// thread, so the intervals are pass + save + pause, cues queued or not.
// Needs an X display (Xvfb); sound goes to whatever PulseAudio server the
// environment names (none: the cues are skipped).
//
// usage: switch_timing [SECONDS]   (XDG_CONFIG_HOME should point at a scratch folder)
#include "config/config_store.h"
#include "config/key_config.h"
#include "feedback/sound_cues.h"
#include "macro/game_filter.h"
#include "macro/monitor_thread.h"
#include "platform/platform.h"
#include "settings/player_options.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

void summary(const char* what, std::vector<double> values) {
    if (values.empty()) {
        std::printf("%-34s none\n", what);
        return;
    }
    std::sort(values.begin(), values.end());
    std::printf("%-34s n=%-4zu min %8.3f  median %8.3f  p99 %8.3f  max %8.3f\n", what, values.size(), values.front(),
                values[values.size() / 2], values[values.size() * 99 / 100], values.back());
}

std::vector<double> switch_intervals(bool cues, int seconds) {
    player_options.sound_cues = cues;
    std::vector<Clock::time_point> stamps;
    SoundCues::set_queue_observer([&](Cue) { stamps.push_back(Clock::now()); });
    // With cues off nothing is queued: stamp the switches from the saved
    // type instead, polled by this thread.
    MonitorThread monitor;
    if (!monitor.start()) {
        std::fprintf(stderr, "no monitor thread\n");
        std::exit(1);
    }
    std::vector<Clock::time_point> polled;
    DunkType last = key_config.dunk_type.load();
    platform::send_key_event(113, 0, 0);  // F2 down, held
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        const DunkType now = key_config.dunk_type.load();
        if (now != last) {
            polled.push_back(Clock::now());
            last = now;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    platform::send_key_event(113, 0, platform::key_event_up);
    monitor.stop();
    SoundCues::set_queue_observer({});
    const auto& source = cues ? stamps : polled;
    std::vector<double> out;
    for (std::size_t i = 1; i < source.size(); ++i) out.push_back(ms_between(source[i - 1], source[i]));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 4;
    ConfigStore::load();
    player_options.reset();
    GameFilter::start();
    if (!SoundCues::start()) {
        std::fprintf(stderr, "no player thread\n");
        return 1;
    }
    std::vector<double> queue_us;
    for (int i = 0; i < 2000; ++i) {
        const auto t0 = Clock::now();
        SoundCues::queue(i % 2 ? Cue::Single : Cue::Double);
        queue_us.push_back(ms_between(t0, Clock::now()) * 1000.0);
        if (i % 100 == 0) platform::sleep_ms(1);
    }
    std::vector<double> armed_ns;
    for (int i = 0; i < 100000; ++i) {
        const auto t0 = Clock::now();
        volatile bool armed = GameFilter::armed();
        (void)armed;
        armed_ns.push_back(ms_between(t0, Clock::now()) * 1e6);
    }
    summary("SoundCues::queue (us)", queue_us);
    summary("GameFilter::armed (ns)", armed_ns);
    platform::sleep_ms(1000);  // let the player drain its four waiting cues
    summary("type switches, cues on (ms)", switch_intervals(true, seconds));
    summary("type switches, cues off (ms)", switch_intervals(false, seconds));
    SoundCues::stop();
    GameFilter::stop();
    return 0;
}
