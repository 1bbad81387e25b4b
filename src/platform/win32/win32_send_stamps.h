// Send stamps of the bench's probe build (CMake option
// HOOPWRIGHT_SEND_STAMPS, off by default): QueryPerformanceCounter right
// before and right after each injected key event, kept in memory and written
// when the program ends to the file named by the environment variable
// HOOPWRIGHT_SEND_STAMPS (no variable, no file). bench/wine_timing.sh reads
// them; nothing else builds this.
#pragma once

#include <cstdint>

namespace platform {

std::int64_t send_stamp_now();
// Safe from any thread; events past the buffer's capacity are counted, not kept.
void record_send_stamp(std::uint8_t vk, std::uint32_t flags, std::int64_t before);

}  // namespace platform
