// Sound output of the Windows backend: the samples wrapped as an in-memory
// WAV file and played by winmm on the sound-cue player thread.
#include "platform/platform.h"

#include <windows.h>
#include <mmsystem.h>

#include <cstring>
#include <system_error>
#include <thread>

namespace platform {
namespace {

void put_u32(std::vector<char>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_u16(std::vector<char>& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
void put_tag(std::vector<char>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

// A RIFF/WAVE file: PCM, one channel, 16 bits.
std::vector<char> wav_of(const std::vector<std::int16_t>& samples, std::uint32_t rate) {
    const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::vector<char> out;
    out.reserve(44 + data_bytes);
    put_tag(out, "RIFF");
    put_u32(out, 36 + data_bytes);
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    put_u32(out, 16);
    put_u16(out, 1);         // PCM
    put_u16(out, 1);         // mono
    put_u32(out, rate);
    put_u32(out, rate * 2);  // bytes per second
    put_u16(out, 2);         // block align
    put_u16(out, 16);        // bits per sample
    put_tag(out, "data");
    put_u32(out, data_bytes);
    const std::size_t at = out.size();
    out.resize(at + data_bytes);
    std::memcpy(out.data() + at, samples.data(), data_bytes);
    return out;
}

}  // namespace

bool play_pcm(std::string_view /*name*/, const std::vector<std::int16_t>& samples, std::uint32_t sample_rate) {
    if (sample_rate == 0 || waveOutGetNumDevs() == 0) return false;
    const std::vector<char> wav = wav_of(samples, sample_rate);
    // Synchronous on the player thread: it returns once the sound is over, so
    // the buffer outlives the playback and the next cue does not cut this
    // one off. (Started asynchronously and stopped after the nominal length,
    // the device's start-up latency clipped the tails under Wine.)
    return PlaySoundW(reinterpret_cast<LPCWSTR>(wav.data()), nullptr, SND_MEMORY | SND_SYNC | SND_NODEFAULT) != FALSE;
}

void stop_sound() {
    // A null sound stops the one playing, but the call waits until it has
    // stopped, which a stalled device may never do: it runs on a thread of
    // its own that nobody waits for (the process's exit ends it).
    try {
        std::thread([] { PlaySoundW(nullptr, nullptr, 0); }).detach();
    } catch (const std::system_error&) {
        // No thread: the cue plays out, inside the caller's bound.
    }
}

}  // namespace platform
