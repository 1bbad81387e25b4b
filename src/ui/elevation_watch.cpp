#include "ui/elevation_watch.h"

#include "platform/platform.h"

namespace {

constexpr const char* line_elevated_foreground = "前台程序以管理员身份运行，本工具的按键无法送达";

}  // namespace

void ElevationWatch::poll(std::int64_t now_ms) {
    if (asked_ && now_ms < next_ask_ms_) return;
    asked_ = true;
    next_ask_ms_ = now_ms + poll_interval_ms;
    const platform::ForegroundLevel level = platform::foreground_level();
    if (level == platform::ForegroundLevel::unknown) return;
    const bool elevated = level == platform::ForegroundLevel::higher;
    if (elevated && !elevated_) platform::diagnostic_line(line_elevated_foreground);
    elevated_ = elevated;
}

bool ElevationWatch::restart_as_administrator() {
    if (quit_requested_) return true;  // a second click while closing starts no second copy
    if (!platform::restart_elevated()) return false;
    quit_requested_ = true;
    return true;
}
