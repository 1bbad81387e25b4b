// Sound output of the Linux backend: PulseAudio's simple API (PipeWire's
// Pulse server answers it too). One short connection per sound, so a server
// that was restarted or started later is simply found at the next cue.
#include "platform/platform.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <string>

namespace platform {

bool play_pcm(std::string_view name, const std::vector<std::int16_t>& samples, std::uint32_t sample_rate) {
    const pa_sample_spec spec{PA_SAMPLE_S16NE, sample_rate, 1};
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "hoopwright", PA_STREAM_PLAYBACK, nullptr, std::string(name).c_str(),
                                      &spec, nullptr, nullptr, &error);
    if (!stream) return false;
    const bool played = pa_simple_write(stream, samples.data(), samples.size() * sizeof(std::int16_t), &error) == 0 &&
                        pa_simple_drain(stream, &error) == 0;
    pa_simple_free(stream);
    return played;
}

}  // namespace platform
