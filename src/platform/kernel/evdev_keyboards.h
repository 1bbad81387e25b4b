// The kernel backend's key-state table: every keyboard's evdev device read
// by one listener thread, never grabbed (the player's keys still reach the
// game), the program's own virtual keyboard skipped. Keyboards plugged in or
// pulled while it runs are followed through inotify on /dev/input; a pulled
// one's keys are up. Changes are counted and waiters woken, as the X
// listener does: nothing polls at rest.
#pragma once

#include "platform/posix/key_change_signal.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace kernel_input {

// What a look at /dev/input found: keyboards that could be opened, and
// event devices the system refused (no right to read them: the input group).
struct DeviceSurvey {
    int keyboards = 0;
    int refused = 0;
    std::string refused_example;  // one refused node, for the stderr line
};
// Opens each /dev/input/event* once, and closes it. `skip_phys`: a device
// with this physical path is not counted (our own).
DeviceSurvey survey_devices(const std::string& skip_phys);

class EvdevKeyboards {
public:
    // Opens the present keyboards (all but the one whose node is
    // `own_devnode` or whose physical path is `own_phys`) and starts the
    // listener thread, which runs until the process ends. False with `why`
    // when nothing can be listened on (no epoll, no inotify).
    bool start(std::string own_devnode, std::string own_phys, std::string& why);

    // Whether any keyboard holds the key with this Linux code.
    bool down(std::uint16_t code) const {
        return code < holds_.size() && holds_[code].load(std::memory_order_relaxed) > 0;
    }
    std::uint64_t changes() const { return change_signal_.count(); }
    // When the key's last change happened (the event's own stamp, on the
    // clock of platform::precise_now_ns); 0 when none has been heard.
    std::int64_t heard(std::uint16_t code) const {
        return code < heard_.size() ? heard_[code].load(std::memory_order_relaxed) : 0;
    }
    void wait_for_change(std::uint64_t seen, std::uint32_t ms, const std::atomic<bool>& keep_waiting);
    void wake_waiters();

    // Keyboards read now, and event devices refused since start.
    int keyboards() const { return keyboards_.load(); }
    int refused() const { return refused_.load(); }

    struct Listener;

private:
    friend struct Listener;
    void key_change(std::uint16_t code, bool press, std::int64_t when_ns);
    void signal_change();

    // Per Linux key code: how many keyboards hold it down.
    std::array<std::atomic<int>, 256> holds_{};
    std::array<std::atomic<std::int64_t>, 256> heard_{};
    std::atomic<int> keyboards_{0};
    std::atomic<int> refused_{0};
    KeyChangeSignal change_signal_;
};

}  // namespace kernel_input
