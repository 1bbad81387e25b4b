// Sound output of the Linux backend: PulseAudio's simple API (PipeWire's
// Pulse server answers it too). One short connection per sound, so a server
// that was restarted or started later is simply found at the next cue.
#include "platform/platform.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <string>

namespace platform {
namespace {

constexpr pa_usec_t target_latency_us = 30000;

// stop_sound's requests so far: a play under way looks between its writes.
std::atomic<std::uint64_t> stops{0};

}  // namespace

bool play_pcm(std::string_view name, const std::vector<std::int16_t>& samples, std::uint32_t sample_rate) {
    const std::uint64_t stops_at_start = stops.load();
    const auto stopped = [stops_at_start] { return stops.load() != stops_at_start; };
    const pa_sample_spec format{PA_SAMPLE_S16NE, sample_rate, 1};
    // A short target buffer: the server's default is about 2 s, which
    // would play a cue long after its switch (and make the drain wait that
    // long). The rest is left to the server.
    pa_buffer_attr buffer;
    buffer.maxlength = static_cast<std::uint32_t>(-1);
    buffer.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(target_latency_us, &format));
    buffer.prebuf = static_cast<std::uint32_t>(-1);
    buffer.minreq = static_cast<std::uint32_t>(-1);
    buffer.fragsize = static_cast<std::uint32_t>(-1);
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "hoopwright", PA_STREAM_PLAYBACK, nullptr, std::string(name).c_str(),
                                      &format, nullptr, &buffer, &error);
    if (!stream) return false;
    // Written 10 ms at a time (a write waits while the server's buffer is
    // full), so a stop is seen within a slice; a stopped sound skips the
    // drain, and freeing the stream drops what the server still holds.
    const std::size_t slice = std::max<std::size_t>(1, sample_rate / 100);
    bool played = true;
    for (std::size_t at = 0; played && at < samples.size() && !stopped(); at += slice) {
        const std::size_t count = std::min(slice, samples.size() - at);
        played = pa_simple_write(stream, samples.data() + at, count * sizeof(std::int16_t), &error) == 0;
    }
    if (played && !stopped()) played = pa_simple_drain(stream, &error) == 0;
    pa_simple_free(stream);
    return played;
}

void stop_sound() { ++stops; }

}  // namespace platform
