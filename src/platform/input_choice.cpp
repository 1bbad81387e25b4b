#include "platform/input_choice.h"

namespace input_choice {

const char* name_of(Request request) {
    switch (request) {
    case Request::x11: return "x11";
    case Request::kernel: return "kernel";
    case Request::automatic: break;
    }
    return "auto";
}

std::optional<Request> request_of(std::string_view name) {
    if (name == "auto") return Request::automatic;
    if (name == "x11") return Request::x11;
    if (name == "kernel") return Request::kernel;
    return std::nullopt;
}

namespace {

// Why the kernel backend cannot run, for the panel; "" when it can.
std::string kernel_missing(const Probe& probe) {
    if (probe.keyboards == 0 && probe.refused > 0) return input_group_line;
    if (probe.keyboards == 0) return "未找到可读取的键盘设备（/dev/input）";
    if (!probe.uinput) return "无法写入 /dev/uinput：请安装随本程序提供的 udev 规则后重新登录";
    return "";
}

Choice kernel_choice(const Probe& probe, std::string why) {
    Choice choice;
    choice.backend = Backend::kernel;
    choice.why = std::move(why);
    choice.foreground_known = probe.x_server && !probe.wayland;
    return choice;
}

Choice x11_choice(std::string why) {
    Choice choice;
    choice.backend = Backend::x11;
    choice.why = std::move(why);
    return choice;
}

}  // namespace

Choice choose(Request request, const Probe& probe) {
    const std::string missing = kernel_missing(probe);
    const bool kernel_ready = missing.empty();
    const bool wants_kernel =
        request == Request::kernel || (request == Request::automatic && (probe.wayland || !probe.x_server));

    if (wants_kernel) {
        if (kernel_ready) {
            if (request == Request::kernel) return kernel_choice(probe, "选项指定内核输入设备");
            return kernel_choice(probe, probe.wayland ? "自动：Wayland 会话，使用内核输入设备"
                                                      : "自动：没有 X 服务器，使用内核输入设备");
        }
        Choice choice = probe.x_server ? x11_choice("内核输入设备不可用，改用 X11") : Choice{};
        if (choice.backend == Backend::none) choice.why = "内核输入设备不可用，也没有 X 服务器";
        choice.warning = missing;
        return choice;
    }
    if (probe.x_server) {
        return x11_choice(request == Request::x11 ? "选项指定 X11" : "自动：X11 会话，使用 X11");
    }
    // X11 asked for by name, but no X server answers.
    if (kernel_ready) return kernel_choice(probe, "没有 X 服务器，改用内核输入设备");
    Choice choice;
    choice.why = "没有 X 服务器，内核输入设备也不可用";
    choice.warning = missing;
    return choice;
}

}  // namespace input_choice
