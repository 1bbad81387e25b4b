// The Linux program's keyboard half of the seam: the X11 keyboard or the
// kernel's input devices, chosen once at start-up (input_choice decides,
// this gathers the facts), every key call then going to that one.
#include "platform/input_choice.h"
#include "platform/kernel/evdev_keyboards.h"
#include "platform/kernel/kernel_keyboard.h"
#include "platform/kernel/uinput_keyboard.h"
#include "platform/platform.h"
#include "platform/us_layout.h"
#include "platform/x11/x11_keyboard.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace linux_input {
namespace {

struct Active {
    input_choice::Choice choice;
    kernel_input::KernelKeyboard* kernel = nullptr;  // made once, never destroyed (its listener lives on)
};

std::atomic<input_choice::Request> requested{input_choice::Request::automatic};

const char* backend_name(input_choice::Backend backend) {
    switch (backend) {
    case input_choice::Backend::x11: return "X11（XTest 发送，XInput2 读取）";
    case input_choice::Backend::kernel: return "内核输入设备（uinput 发送，evdev 读取）";
    case input_choice::Backend::none: break;
    }
    return "无";
}

Active* make_active() {
    auto* active = new Active();
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    input_choice::Probe probe;
    probe.wayland = wayland && *wayland;
    probe.x_server = x11_keyboard::server_reachable();
    const input_choice::Request request = requested.load();
    // The devices are looked at only where the kernel backend may run: on a
    // plain X11 session auto leaves them alone.
    kernel_input::DeviceSurvey survey;
    std::string uinput_why;
    if (request != input_choice::Request::automatic || probe.wayland || !probe.x_server) {
        survey = kernel_input::survey_devices(kernel_input::UinputKeyboard::own_phys());
        probe.uinput = kernel_input::uinput_writable(uinput_why);
    }
    probe.keyboards = survey.keyboards;
    probe.refused = survey.refused;
    active->choice = input_choice::choose(request, probe);
    if (active->choice.backend == input_choice::Backend::kernel) {
        auto* kernel = new kernel_input::KernelKeyboard();
        std::string why;
        if (kernel->open(why)) {
            active->kernel = kernel;
        } else {
            delete kernel;
            platform::diagnostic_line("内核输入设备无法使用: " + why);
            probe.uinput = false;
            active->choice = input_choice::choose(request, probe);
        }
    }
    // Said unless it is the plain case (X11 chosen by itself on X11), as
    // the options popup shows it always.
    if (request != input_choice::Request::automatic || active->choice.backend != input_choice::Backend::x11 ||
        !active->choice.warning.empty()) {
        platform::diagnostic_line(std::string("输入方式: ") + input_choice::name_of(request) + " → " +
                                  backend_name(active->choice.backend) + "，" + active->choice.why);
    }
    if (!active->choice.warning.empty()) {
        std::string detail;
        if (probe.keyboards == 0 && probe.refused > 0) detail = " (" + survey.refused_example + ": " + std::strerror(EACCES) + ")";
        if (probe.keyboards > 0 && !probe.uinput) detail = " (" + uinput_why + ")";
        platform::diagnostic_line(active->choice.warning + detail);
    }
    return active;
}

const Active& active() {
    static const Active* const made = make_active();
    return *made;
}

kernel_input::KernelKeyboard* kernel() { return active().kernel; }
bool x11() { return active().choice.backend == input_choice::Backend::x11; }

}  // namespace
}  // namespace linux_input

namespace platform {

using linux_input::kernel;
using linux_input::x11;

void choose_input(input_choice::Request request) {
    linux_input::requested = request;
    (void)linux_input::active();
}

InputStatus input_status() {
    const auto& choice = linux_input::active().choice;
    const auto* k = kernel();
    return {linux_input::backend_name(choice.backend), choice.why, choice.warning, choice.foreground_known,
            k ? k->readers().keyboards() : -1, true};
}

void send_key_event(std::uint8_t vk, std::uint8_t /*scan*/, std::uint32_t flags) {
    if (auto* k = kernel()) {
        k->send(vk, flags);
    } else if (x11()) {
        x11_keyboard::send_key_event(vk, flags);
    }
}

bool is_key_down(std::int32_t code) {
    if (auto* k = kernel()) return k->down(code);
    return x11() && x11_keyboard::is_key_down(code);
}

bool key_changes_signalled() {
    if (kernel()) return true;
    return x11() && x11_keyboard::key_changes_signalled();
}

std::uint64_t key_change_count() {
    if (auto* k = kernel()) return k->changes();
    return x11() ? x11_keyboard::key_change_count() : 0;
}

std::int64_t key_heard_ns(std::int32_t code) {
    if (auto* k = kernel()) return k->heard(code);
    return x11() ? x11_keyboard::key_heard_ns(code) : 0;
}

void wait_for_key_change(std::uint64_t seen, std::uint32_t ms, const std::atomic<bool>& keep_waiting) {
    if (auto* k = kernel()) {
        k->wait_for_change(seen, ms, keep_waiting);
    } else if (x11()) {
        x11_keyboard::wait_for_key_change(seen, ms, keep_waiting);
    } else {
        sleep_ms(ms);
    }
}

void wake_key_waiters() {
    if (auto* k = kernel()) {
        k->wake_waiters();
    } else if (x11()) {
        x11_keyboard::wake_key_waiters();
    }
}

std::uint32_t scan_code_of(std::uint32_t vk) { return us_layout::scan_code_of(vk); }

std::string key_name_text(std::int32_t key_lparam) { return us_layout::key_name(key_lparam); }

}  // namespace platform
