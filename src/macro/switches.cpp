#include "macro/switches.h"

#include "config/config_store.h"
#include "feedback/panel_refresh.h"
#include "feedback/sound_cues.h"

namespace Switches {
namespace {

// The end of every switch: the file, then the panel, which rests until told
// (a hotkey switch is made off its thread).
void save_and_show() {
    ConfigStore::save();
    PanelRefresh::request();
}

}  // namespace

bool toggle_tool(const std::function<void()>& right_after) {
    const bool enabled = key_config.toggle_tool_enabled();
    if (right_after) right_after();
    SoundCues::queue(SoundCues::for_tool(enabled));
    save_and_show();
    return enabled;
}

void set_dunk_type(DunkType type) {
    if (key_config.dunk_type.exchange(type) != type) SoundCues::queue(SoundCues::for_dunk_type(type));
    save_and_show();
}

void toggle_dunk_type() {
    SoundCues::queue(SoundCues::for_dunk_type(key_config.toggle_dunk_type()));
    save_and_show();
}

}  // namespace Switches
