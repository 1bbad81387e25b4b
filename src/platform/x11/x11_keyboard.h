// The X11 keyboard (XTest sends, a key table kept from XInput2 raw events),
// as the Linux program's input choice calls it; the same contracts as the
// seam's key functions of the same names.
#pragma once

#include <atomic>
#include <cstdint>

namespace x11_keyboard {

// Whether an X server answers on $DISPLAY now (a connection made and closed).
bool server_reachable();

void send_key_event(std::uint8_t vk, std::uint32_t flags);
bool is_key_down(std::int32_t code);
bool key_changes_signalled();
std::uint64_t key_change_count();
std::int64_t key_heard_ns(std::int32_t code);
void wait_for_key_change(std::uint64_t seen, std::uint32_t ms, const std::atomic<bool>& keep_waiting);
void wake_key_waiters();

}  // namespace x11_keyboard
