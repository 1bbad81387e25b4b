// The program's one GUI window: announcement, tool switch, dunk type, the six
// rebind buttons with their popups, the current bindings, version and author.
// It keeps no state: everything is read afresh from key_config and
// software_info each frame, and every change is saved at once.
#pragma once

class ElevationWatch;
class KeyCapture;

namespace ControlPanel {

// GUI thread, once per frame, between the GUI library's new-frame and render
// steps. Fills the whole display. While `elevation` reports the foreground
// window above us, a warning with a restart button heads the panel; null
// shows none.
void draw(KeyCapture& key_capture, ElevationWatch* elevation = nullptr);

}  // namespace ControlPanel
