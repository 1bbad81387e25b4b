#include "platform/kernel/evdev_keyboards.h"

#include "platform/kernel/linux_key_map.h"
#include "platform/platform.h"
#include "platform/thread_name.h"

#include <libevdev/libevdev.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <thread>
#include <vector>

namespace kernel_input {
namespace {

constexpr const char* input_dir = "/dev/input";

bool is_event_node(const char* name) { return std::strncmp(name, "event", 5) == 0; }

// A keyboard: a device that has at least one key the program reads or sends.
bool is_keyboard(const libevdev* device) {
    if (!libevdev_has_event_type(device, EV_KEY)) return false;
    bool any = false;
    linux_key_map::for_each_send_code([&](std::uint16_t code) { any = any || libevdev_has_event_code(device, EV_KEY, code); });
    return any;
}

enum class Opened { keyboard, other, refused, gone };

// Opens one event node for reading; `device` is set for a keyboard only.
Opened open_device(const std::string& path, const std::string& skip_devnode, const std::string& skip_phys,
                   int& fd_out, libevdev*& device_out) {
    if (path == skip_devnode) return Opened::other;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == EACCES || errno == EPERM ? Opened::refused : Opened::gone;
    libevdev* device = nullptr;
    if (libevdev_new_from_fd(fd, &device) != 0) {
        close(fd);
        return Opened::gone;
    }
    const char* phys = libevdev_get_phys(device);
    const bool own = phys && !skip_phys.empty() && skip_phys == phys;
    if (own || !is_keyboard(device)) {
        libevdev_free(device);
        close(fd);
        return Opened::other;
    }
    fd_out = fd;
    device_out = device;
    return Opened::keyboard;
}

std::vector<std::string> event_nodes() {
    std::vector<std::string> nodes;
    if (DIR* dir = opendir(input_dir)) {
        while (const dirent* entry = readdir(dir)) {
            if (is_event_node(entry->d_name)) nodes.push_back(std::string(input_dir) + "/" + entry->d_name);
        }
        closedir(dir);
    }
    std::sort(nodes.begin(), nodes.end());
    return nodes;
}

std::int64_t ns_of(const timeval& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(time.tv_usec) * 1'000;
}

}  // namespace

DeviceSurvey survey_devices(const std::string& skip_phys) {
    DeviceSurvey survey;
    for (const std::string& path : event_nodes()) {
        int fd = -1;
        libevdev* device = nullptr;
        switch (open_device(path, "", skip_phys, fd, device)) {
        case Opened::keyboard:
            ++survey.keyboards;
            libevdev_free(device);
            close(fd);
            break;
        case Opened::refused:
            if (survey.refused++ == 0) survey.refused_example = path;
            break;
        default:
            break;
        }
    }
    return survey;
}

// The listener thread's own state: the devices it reads, by file.
struct EvdevKeyboards::Listener {
    struct Device {
        std::string path;
        libevdev* evdev = nullptr;
        std::bitset<256> down;
    };

    EvdevKeyboards& table;
    std::string own_devnode;
    std::string own_phys;
    int epoll_fd = -1;
    int inotify_fd = -1;
    std::map<int, Device> devices;
    std::set<std::string> refused_paths;

    void add(const std::string& path) {
        for (const auto& [fd, device] : devices) {
            if (device.path == path) return;  // already read (a second notice)
        }
        int fd = -1;
        libevdev* evdev = nullptr;
        const Opened opened = open_device(path, own_devnode, own_phys, fd, evdev);
        if (opened == Opened::refused) {
            if (refused_paths.insert(path).second) {
                table.refused_.fetch_add(1);
                platform::diagnostic_line("无法读取输入设备 " + path + ": " + std::strerror(EACCES) +
                                          " (input group)");
            }
            return;
        }
        if (opened != Opened::keyboard) return;
        if (refused_paths.erase(path)) table.refused_.fetch_sub(1);
        // Stamps on the clock of the program's own timing figures.
        libevdev_set_clock_id(evdev, CLOCK_MONOTONIC);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        if (epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &event) != 0) {
            libevdev_free(evdev);
            close(fd);
            return;
        }
        Device& device = devices[fd];
        device.path = path;
        device.evdev = evdev;
        table.keyboards_.fetch_add(1);
        // Keys already down on it count from now.
        const std::int64_t now = platform::precise_now_ns();
        for (unsigned code = 0; code < 256; ++code) {
            if (libevdev_get_event_value(evdev, EV_KEY, code) != 0) apply(device, static_cast<std::uint16_t>(code), true, now);
        }
    }

    // A pulled keyboard's keys are up.
    void remove(int fd) {
        const auto it = devices.find(fd);
        if (it == devices.end()) return;
        const std::int64_t now = platform::precise_now_ns();
        for (unsigned code = 0; code < 256; ++code) {
            if (it->second.down[code]) apply(it->second, static_cast<std::uint16_t>(code), false, now);
        }
        epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
        libevdev_free(it->second.evdev);
        close(fd);
        devices.erase(it);
        table.keyboards_.fetch_sub(1);
    }

    void remove_path(const std::string& path) {
        for (const auto& [fd, device] : devices) {
            if (device.path == path) {
                remove(fd);
                return;
            }
        }
    }

    void apply(Device& device, std::uint16_t code, bool press, std::int64_t when_ns) {
        if (code >= 256 || device.down[code] == press) return;
        device.down[code] = press;
        table.key_change(code, press, when_ns);
    }

    void read_device(int fd) {
        Device& device = devices.at(fd);
        unsigned flag = LIBEVDEV_READ_FLAG_NORMAL;
        for (;;) {
            input_event event;
            const int status = libevdev_next_event(device.evdev, flag, &event);
            if (status == LIBEVDEV_READ_STATUS_SYNC) {
                // Events were dropped: libevdev hands over the differences
                // to the device's state now, then normal reading goes on.
                flag = LIBEVDEV_READ_FLAG_SYNC;
            } else if (status == -EAGAIN) {
                if (flag == LIBEVDEV_READ_FLAG_SYNC) {
                    flag = LIBEVDEV_READ_FLAG_NORMAL;
                    continue;
                }
                return;
            } else if (status != LIBEVDEV_READ_STATUS_SUCCESS) {
                remove(fd);  // -ENODEV: pulled
                return;
            }
            if (event.type != EV_KEY || event.value == 2) continue;  // 2: auto-repeat, no change
            // The event's own stamp, never later than now.
            const std::int64_t when = std::min(ns_of(event.time), platform::precise_now_ns());
            apply(device, event.code, event.value != 0, when);
        }
    }

    void read_notices() {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t length = read(inotify_fd, buffer, sizeof buffer);
            if (length <= 0) return;
            for (ssize_t at = 0; at < length;) {
                const auto* notice = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + notice->len);
                if (notice->len == 0 || !is_event_node(notice->name)) continue;
                const std::string path = std::string(input_dir) + "/" + notice->name;
                if (notice->mask & IN_DELETE) {
                    remove_path(path);
                    if (refused_paths.erase(path)) table.refused_.fetch_sub(1);
                } else {
                    // Made, or its rights changed (udev sets them just after):
                    // a node once refused may now be readable.
                    add(path);
                }
            }
        }
    }

    void run() {
        for (;;) {
            epoll_event events[16];
            const int count = epoll_wait(epoll_fd, events, 16, -1);
            for (int i = 0; i < count; ++i) {
                const int fd = events[i].data.fd;
                if (fd == inotify_fd) {
                    read_notices();
                } else if (devices.count(fd)) {
                    if (events[i].events & EPOLLIN) {
                        read_device(fd);
                    } else {
                        remove(fd);
                    }
                }
            }
        }
    }
};

bool EvdevKeyboards::start(std::string own_devnode, std::string own_phys, std::string& why) {
    auto* listener = new Listener{*this, std::move(own_devnode), std::move(own_phys), -1, -1, {}, {}};
    listener->epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    listener->inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (listener->epoll_fd < 0 || listener->inotify_fd < 0) {
        why = std::string("epoll/inotify: ") + std::strerror(errno);
        if (listener->epoll_fd >= 0) close(listener->epoll_fd);
        if (listener->inotify_fd >= 0) close(listener->inotify_fd);
        delete listener;
        return false;
    }
    // Watched before the first look, so a keyboard plugged in between is seen.
    if (inotify_add_watch(listener->inotify_fd, input_dir, IN_CREATE | IN_ATTRIB | IN_DELETE) >= 0) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = listener->inotify_fd;
        epoll_ctl(listener->epoll_fd, EPOLL_CTL_ADD, listener->inotify_fd, &event);
    }
    for (const std::string& path : event_nodes()) listener->add(path);
    std::thread([listener] {
        platform::name_current_thread("evdev listener");
        // It wakes the resting monitor, as the X listener does.
        platform::make_current_thread_time_critical();
        listener->run();
    }).detach();
    return true;
}

void EvdevKeyboards::key_change(std::uint16_t code, bool press, std::int64_t when_ns) {
    holds_[code].fetch_add(press ? 1 : -1, std::memory_order_relaxed);
    heard_[code].store(when_ns, std::memory_order_relaxed);
    signal_change();
}

// After the table shows the change, so a waiter woken by it reads it.
void EvdevKeyboards::signal_change() { change_signal_.changed(); }

void EvdevKeyboards::wait_for_change(std::uint64_t seen, std::uint32_t ms, const std::atomic<bool>& keep_waiting) {
    change_signal_.wait(seen, ms, keep_waiting);
}

void EvdevKeyboards::wake_waiters() { change_signal_.wake(); }

}  // namespace kernel_input
