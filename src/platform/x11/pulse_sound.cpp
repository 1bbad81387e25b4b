// Sound output of the Linux backend: PulseAudio's simple API (PipeWire's
// Pulse server answers it too). One short connection per sound, so a server
// that was restarted or started later is simply found at the next cue.
#include "platform/platform.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <string>

namespace platform {
namespace {

constexpr pa_usec_t target_latency_us = 30000;

}  // namespace

bool play_pcm(std::string_view name, const std::vector<std::int16_t>& samples, std::uint32_t sample_rate) {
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
    const bool played = pa_simple_write(stream, samples.data(), samples.size() * sizeof(std::int16_t), &error) == 0 &&
                        pa_simple_drain(stream, &error) == 0;
    pa_simple_free(stream);
    return played;
}

}  // namespace platform
