#include "platform/x11/x11_connection_lost.h"

#include "platform/platform.h"

#include <X11/Xlib.h>

#include <unistd.h>

#include <atomic>
#include <string>

namespace x11_connection_lost {
namespace {

constexpr int exit_code = 1;

int on_connection_lost(Display* display) {
    static std::atomic<bool> ending{false};
    if (!ending.exchange(true)) {
        const char* name = display ? DisplayString(display) : nullptr;
        platform::diagnostic_line(std::string("与 X 服务器 ") + (name && *name ? name : "?") +
                                  " 的连接已断开，本工具退出");
        _exit(exit_code);
    }
    for (;;) pause();  // the first thread's _exit ends this one too
}

}  // namespace

void end_process_on_loss() {
    static const bool installed = [] {
        XSetIOErrorHandler(on_connection_lost);
        return true;
    }();
    (void)installed;
}

}  // namespace x11_connection_lost
