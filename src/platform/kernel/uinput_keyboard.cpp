#include "platform/kernel/uinput_keyboard.h"

#include "platform/kernel/linux_key_map.h"

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kernel_input {

std::string UinputKeyboard::own_phys() { return "hoopwright/" + std::to_string(getpid()); }

bool UinputKeyboard::open(std::string& why) {
    libevdev* model = libevdev_new();
    libevdev_set_name(model, device_name);
    const std::string phys = own_phys();
    libevdev_set_phys(model, phys.c_str());
    libevdev_set_id_bustype(model, BUS_VIRTUAL);
    libevdev_enable_event_type(model, EV_KEY);
    linux_key_map::for_each_send_code([&](std::uint16_t code) { libevdev_enable_event_code(model, EV_KEY, code, nullptr); });
    // libevdev opens /dev/uinput itself (close-on-exec) and owns the file.
    const int error = libevdev_uinput_create_from_device(model, LIBEVDEV_UINPUT_OPEN_MANAGED, &device_);
    libevdev_free(model);
    if (error != 0) {
        why = std::string("/dev/uinput: ") + std::strerror(-error);
        device_ = nullptr;
        return false;
    }
    if (const char* node = libevdev_uinput_get_devnode(device_)) devnode_ = node;
    if (const char* path = libevdev_uinput_get_syspath(device_)) syspath_ = path;
    fd_ = libevdev_uinput_get_fd(device_);
    return true;
}

void UinputKeyboard::close() {
    fd_ = -1;
    if (device_) libevdev_uinput_destroy(device_);
    device_ = nullptr;
}

void UinputKeyboard::send(std::uint16_t key, bool press) {
    const int fd = fd_.load(std::memory_order_relaxed);
    if (fd < 0 || key == 0) return;
    // The change and its report together: uinput takes one write whole, so
    // two threads' sends never split a change from its report.
    input_event events[2]{};
    events[0].type = EV_KEY;
    events[0].code = key;
    events[0].value = press ? 1 : 0;
    events[1].type = EV_SYN;
    events[1].code = SYN_REPORT;
    ssize_t written;
    do {
        written = write(fd, events, sizeof events);
    } while (written < 0 && errno == EINTR);
}

bool uinput_writable(std::string& why) {
    const int fd = ::open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = std::string("/dev/uinput: ") + std::strerror(errno);
        return false;
    }
    ::close(fd);
    return true;
}

}  // namespace kernel_input
