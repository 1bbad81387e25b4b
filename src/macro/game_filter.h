// Whether the shortcut and the dunk-type switch may act now: always when no
// game program is set or the backend cannot learn the program in front
// (platform::InputStatus::foreground_known), otherwise only while that program owns the foreground
// window. Worked out off the monitor's pass, whenever the foreground program
// or the setting changes; at a press the pass reads the flag and checks the
// backend has caught up with the window in front (at_press).
#pragma once

#include <string>
#include <string_view>

namespace GameFilter {

// The flag as last worked out (the options popup shows it): one atomic load.
bool armed();

// What a press of the shortcut or the dunk-type switch seen now may do. `acts` where no game program is
// set, or the game owns the foreground the flag was worked out for;
// `elsewhere` when another program does (a press made there, or a key held
// from there when the game comes to the front, counts only once let go and
// pressed again in the game); `not_yet` when the foreground has changed
// since and the backend has not caught up (ask again at the next pass). One
// atomic load without a game program; with one, also a cheap foreground
// check (platform::foreground_is_current).
enum class Press { acts, elsewhere, not_yet };
Press at_press();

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
