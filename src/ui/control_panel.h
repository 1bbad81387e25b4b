// The program's one GUI window: announcement, tool switch, dunk type, the six
// rebind buttons with their popups, the current bindings, version and author.
// It keeps no state: everything is read afresh from key_config and
// software_info each frame, and every change is saved at once.
#pragma once

class ElevationWatch;
class KeyCapture;

namespace ControlPanel {

// GUI thread, once per frame, between the GUI library's new-frame and render
// steps. Fills the whole display. While `elevation` has a warning (a window
// above us in front: the game, or any window when no game is chosen), it
// heads the panel with a restart button; null shows none.
void draw(KeyCapture& key_capture, ElevationWatch* elevation = nullptr);

// Warnings near the top of the panel, each while it holds: the shortcut is a
// key the tool presses itself (it would hold the key it waits for; the format
// takes the shortcut's key name, the other key's list name and its key name);
// the start-up load of a settings file could not use it (for the run: the line
// the load wrote to the error stream, after this prefix); the last save of a
// settings file failed (the file differs from the panel).
inline constexpr const char* warning_shortcut_collides_format = "注意：快捷键（%s）与%s（%s）是同一个键，请换掉其中一个。";
inline constexpr const char* warning_load_prefix = "注意：";
inline constexpr const char* warning_not_saved = "注意：设置未能保存到文件，重启后会丢失。";

}  // namespace ControlPanel
