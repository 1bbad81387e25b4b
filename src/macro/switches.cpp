#include "macro/switches.h"

#include "config/config_store.h"
#include "feedback/sound_cues.h"

namespace Switches {

bool toggle_tool(const std::function<void()>& right_after) {
    const bool enabled = key_config.toggle_tool_enabled();
    if (right_after) right_after();
    SoundCues::queue(SoundCues::for_tool(enabled));
    ConfigStore::save();
    return enabled;
}

void set_dunk_type(DunkType type) {
    if (key_config.dunk_type.exchange(type) != type) SoundCues::queue(SoundCues::for_dunk_type(type));
    ConfigStore::save();
}

void toggle_dunk_type() {
    SoundCues::queue(SoundCues::for_dunk_type(key_config.toggle_dunk_type()));
    ConfigStore::save();
}

}  // namespace Switches
