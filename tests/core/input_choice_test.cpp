// Which keyboard backend the Linux program runs, as a table of the facts a
// machine offers and what each option makes of them.
#include "platform/input_choice.h"

#include <gtest/gtest.h>

namespace {

using input_choice::Backend;
using input_choice::Probe;
using input_choice::Request;

constexpr const char* refused = input_choice::input_group_line;
constexpr const char* no_uinput = "无法写入 /dev/uinput：请安装随本程序提供的 udev 规则后重新登录";
constexpr const char* no_keyboard = "未找到可读取的键盘设备（/dev/input）";

struct Row {
    const char* what;
    Request request;
    Probe probe;
    Backend backend;
    const char* why;
    const char* warning;
    bool foreground_known;
};

// Probes: {wayland, x_server, keyboards, refused, uinput}.
const Row rows[] = {
    {"X11 session, auto", Request::automatic, {false, true, 2, 0, true}, Backend::x11, "自动：X11 会话，使用 X11", "", true},
    {"X11 session, no rights, auto: no warning", Request::automatic, {false, true, 0, 5, false}, Backend::x11,
     "自动：X11 会话，使用 X11", "", true},
    {"Wayland, all there, auto", Request::automatic, {true, true, 1, 0, true}, Backend::kernel,
     "自动：Wayland 会话，使用内核输入设备", "", false},
    {"Wayland, keyboards refused, auto", Request::automatic, {true, true, 0, 4, true}, Backend::x11,
     "内核输入设备不可用，改用 X11", refused, true},
    {"Wayland, no uinput, auto", Request::automatic, {true, true, 1, 0, false}, Backend::x11,
     "内核输入设备不可用，改用 X11", no_uinput, true},
    {"Wayland, no keyboard at all, auto", Request::automatic, {true, true, 0, 0, true}, Backend::x11,
     "内核输入设备不可用，改用 X11", no_keyboard, true},
    {"no X server, all there, auto (gamescope)", Request::automatic, {false, false, 1, 0, true}, Backend::kernel,
     "自动：没有 X 服务器，使用内核输入设备", "", false},
    {"no X server, keyboards refused, auto", Request::automatic, {false, false, 0, 3, true}, Backend::none,
     "内核输入设备不可用，也没有 X 服务器", refused, true},
    {"Wayland without Xwayland, all there, auto", Request::automatic, {true, false, 1, 0, true}, Backend::kernel,
     "自动：Wayland 会话，使用内核输入设备", "", false},
    {"X11 asked, X11 session", Request::x11, {false, true, 1, 0, true}, Backend::x11, "选项指定 X11", "", true},
    {"X11 asked, Wayland with Xwayland", Request::x11, {true, true, 1, 0, true}, Backend::x11, "选项指定 X11", "", true},
    {"X11 asked, no X server", Request::x11, {false, false, 1, 0, true}, Backend::kernel,
     "没有 X 服务器，改用内核输入设备", "", false},
    {"X11 asked, no X server, nothing readable", Request::x11, {false, false, 0, 2, false}, Backend::none,
     "没有 X 服务器，内核输入设备也不可用", refused, true},
    {"kernel asked, X11 session: the program in front is still known", Request::kernel, {false, true, 1, 0, true},
     Backend::kernel, "选项指定内核输入设备", "", true},
    {"kernel asked, Wayland", Request::kernel, {true, true, 1, 0, true}, Backend::kernel, "选项指定内核输入设备", "", false},
    {"kernel asked, refused, X11 serves", Request::kernel, {false, true, 0, 6, true}, Backend::x11,
     "内核输入设备不可用，改用 X11", refused, true},
    {"kernel asked, some keyboards refused but one readable", Request::kernel, {true, true, 1, 2, true}, Backend::kernel,
     "选项指定内核输入设备", "", false},
};

TEST(InputChoice, TableOfMachines) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto choice = input_choice::choose(row.request, row.probe);
        EXPECT_EQ(choice.backend, row.backend);
        EXPECT_EQ(choice.why, row.why);
        EXPECT_EQ(choice.warning, row.warning);
        EXPECT_EQ(choice.foreground_known, row.foreground_known);
    }
}

TEST(InputChoice, OptionNamesBothWays) {
    for (const Request request : {Request::automatic, Request::x11, Request::kernel}) {
        EXPECT_EQ(input_choice::request_of(input_choice::name_of(request)), request);
    }
    EXPECT_STREQ(input_choice::name_of(Request::automatic), "auto");
    for (const char* other : {"", "Auto", "X11", "wayland", "kernel "}) {
        EXPECT_EQ(input_choice::request_of(other), std::nullopt) << other;
    }
}

}  // namespace
