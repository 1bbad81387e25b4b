// The tool's two switches, made the same way wherever they are made (the
// monitor's hotkeys, the panel's buttons): change the setting, queue its
// sound cue, save the configuration file. Any thread.
#pragma once

#include "config/key_config.h"

#include <functional>

namespace Switches {

// Turns the tool off when on and on when off, indivisibly (a hotkey and a
// click at the same moment are both applied), and returns the new state.
// `right_after` runs between the change and its cue and save: the monitor's
// let-go, so the keys go up before the file is written.
bool toggle_tool(const std::function<void()>& right_after = {});

// Sets the dunk type; its cue only when that changed it. Saves either way.
void set_dunk_type(DunkType type);

// Switches to the other dunk type, indivisibly, with its cue, and saves.
void toggle_dunk_type();

}  // namespace Switches
