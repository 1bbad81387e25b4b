#include "app/single_instance.h"

#include "platform/platform.h"

#include <string>

namespace SingleInstance {

bool may_start() {
    std::string why;
    switch (platform::claim_single_instance(why)) {
    case platform::InstanceClaim::held:
        return true;
    case platform::InstanceClaim::unavailable:
        platform::diagnostic_line("无法确认本工具是否已在运行（" + why + "），照常启动");
        return true;
    case platform::InstanceClaim::taken:
        break;
    }
    if (!platform::running_instance_has_window()) {
        // Its 2 s pause or its information fetch: there is no window to use.
        platform::diagnostic_line(line_starting);
        platform::show_notice(notice_starting);
        return false;
    }
    platform::diagnostic_line(line_running);
    // The box first: once the player has read it, the window they already
    // have comes forward. The box was in front and the player dismissed it,
    // so this process may hand the foreground on, also past the program that
    // was in front before.
    platform::show_notice(notice_running);
    platform::bring_running_instance_to_front();
    return false;
}

}  // namespace SingleInstance
