// Which keyboard backend the Linux program runs: X11 (XTest, XInput2) or the
// kernel's input devices (evdev, uinput). OS-free: the backend gathers the
// facts, this decides, so the rule is tested as a table.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace input_choice {

// The player's option "input_backend" (the options popup lists them in
// this order).
enum class Request { automatic, x11, kernel };
const char* name_of(Request request);                       // "auto", "x11", "kernel"
std::optional<Request> request_of(std::string_view name);  // nullopt for anything else

enum class Backend { x11, kernel, none };

// What the machine offers at start-up.
struct Probe {
    bool wayland = false;   // WAYLAND_DISPLAY is set
    bool x_server = false;  // an X server answers on DISPLAY
    int keyboards = 0;      // keyboards' evdev devices this user can read
    int refused = 0;        // event devices the system refused to open
    bool uinput = false;    // /dev/uinput can be written
};

struct Choice {
    Backend backend = Backend::none;
    std::string why;      // one line for the options popup
    std::string warning;  // a line for the panel and stderr; "" when none
    // Whether the program in front can be learnt (game-only mode): not
    // under the kernel backend on Wayland or without an X server.
    bool foreground_known = true;
};

// Auto: the kernel backend when the session is Wayland or has no X server,
// and a keyboard can be read and /dev/uinput written; else X11. A backend
// asked for by name runs when it can; else the other one where it can
// serve, with the reason as a warning.
Choice choose(Request request, const Probe& probe);

// The panel's line for keyboards the system refused to let us read.
inline constexpr const char* input_group_line = "无法读取键盘设备: 请把当前用户加入 input 组后重新登录";

}  // namespace input_choice
