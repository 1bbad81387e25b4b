// The kernel backend's one virtual keyboard: a uinput device made at start,
// through which every key the program sends goes. Compositors, gamescope and
// the X server all take it for a real keyboard. The kernel destroys it when
// its file is closed, however the process ends (kill -9 included), and lets
// go of the keys it held then.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

struct libevdev_uinput;

namespace kernel_input {

class UinputKeyboard {
public:
    // The name and physical path the device shows: what the readers skip it by.
    static constexpr const char* device_name = "Hoopwright virtual keyboard";
    static std::string own_phys();

    // Makes the device. False with `why` (English, for the stderr line) when
    // /dev/uinput cannot be opened or the device cannot be made.
    bool open(std::string& why);
    // Destroys the device (its held keys are let go by the kernel).
    void close();

    // One key change and its report, in one write: no lock, any thread.
    void send(std::uint16_t key, bool press);

    // The device node (/dev/input/eventN), "" while unknown.
    const std::string& devnode() const { return devnode_; }
    const std::string& syspath() const { return syspath_; }

private:
    libevdev_uinput* device_ = nullptr;
    std::atomic<int> fd_{-1};
    std::string devnode_;
    std::string syspath_;
};

// Whether /dev/uinput can be opened for writing, without making a device.
bool uinput_writable(std::string& why);

}  // namespace kernel_input
