// Whether the shortcut and the dunk-type switch may act now: always when no
// game program is set, otherwise only while that program owns the foreground
// window. Worked out off the monitor's pass, whenever the foreground program
// or the setting changes; the pass only reads the flag.
#pragma once

#include <string>
#include <string_view>

namespace GameFilter {

// The flag the monitor's pass reads: one atomic load.
bool armed();

// Works the flag out again from platform::foreground_program() and
// player_options. Any thread; cheap (one short lock, a name comparison).
void refresh();

// True when `foreground` counts as the chosen `program`: an empty program
// matches everything; otherwise equal names, ASCII letters in either case
// (Windows file names do not keep one case).
bool matches(std::string_view program, std::string_view foreground);

// Registers refresh() as the backend's foreground listener and refreshes
// once; stop() removes it. The shell calls them around the monitor's life.
void start();
void stop();

}  // namespace GameFilter
