#include "macro/game_filter.h"

#include "feedback/panel_refresh.h"
#include "platform/platform.h"
#include "config/player_options.h"

#include <atomic>
#include <mutex>

namespace GameFilter {
namespace {

std::atomic<bool> armed_flag{true};
// A game program is set: presses depend on the foreground.
std::atomic<bool> game_only{false};
// Makes each work-out and its store one step, so a refresh that read older
// values cannot store after one that read newer ones.
std::mutex refresh_mutex;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool armed() { return armed_flag.load(std::memory_order_relaxed); }

Press at_press() {
    if (!game_only.load()) return Press::acts;
    // Asked first: once the backend has caught up with the window in front,
    // the flag (stored before it reports that) is the one for that window.
    if (!platform::foreground_is_current()) return Press::not_yet;
    return armed_flag.load() ? Press::acts : Press::elsewhere;
}

bool matches(std::string_view program, std::string_view foreground) {
    if (program.empty()) return true;
    if (program.size() != foreground.size()) return false;
    for (std::size_t i = 0; i < program.size(); ++i) {
        if (lower(program[i]) != lower(foreground[i])) return false;
    }
    return true;
}

void refresh() {
    {
        const std::lock_guard lock(refresh_mutex);
        // Where the program in front cannot be learnt (the kernel backend on
        // Wayland) the game cannot be told from another: no game-only mode.
        const std::string program =
            platform::input_status().foreground_known ? player_options.game_program() : std::string();
        game_only = !program.empty();
        armed_flag = matches(program, platform::foreground_program());
    }
    PanelRefresh::request();  // the options popup shows the program in front and the flag
}

void start() {
    platform::watch_foreground(refresh);
    refresh();
}

void stop() { platform::watch_foreground({}); }

}  // namespace GameFilter
