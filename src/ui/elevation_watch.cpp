#include "ui/elevation_watch.h"

#include "macro/game_filter.h"
#include "config/player_options.h"

#include <utility>

namespace {

// True of either warning: the game is the program in front.
constexpr const char* line_elevated_foreground = "前台程序以管理员身份运行，本工具的按键无法送达";

}  // namespace

ElevationWatch::Warning ElevationWatch::warning_for(platform::ForegroundLevel level,
                                                    std::string_view foreground_program,
                                                    std::string_view game_program) {
    if (level != platform::ForegroundLevel::higher) return Warning::none;
    if (game_program.empty()) return Warning::window_in_front;
    return GameFilter::matches(game_program, foreground_program) ? Warning::game : Warning::none;
}

void ElevationWatch::poll(std::int64_t now_ms) {
    if (!asked_ || now_ms >= next_ask_ms_) {
        asked_ = true;
        next_ask_ms_ = now_ms + poll_interval_ms;
        platform::ForegroundElevation front = platform::foreground_elevation();
        if (front.level != platform::ForegroundLevel::unknown) {
            level_ = front.level;
            program_ = std::move(front.program);
        }
    }
    const Warning warning = warning_for(level_, program_, player_options.game_program());
    if (warning != Warning::none && warning_ == Warning::none) platform::diagnostic_line(line_elevated_foreground);
    warning_ = warning;
}

bool ElevationWatch::restart_as_administrator() {
    if (quit_requested_) return true;  // a second click while closing starts no second copy
    if (!platform::restart_elevated()) return false;
    quit_requested_ = true;
    return true;
}
