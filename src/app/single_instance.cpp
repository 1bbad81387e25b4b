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
    // The window forward first, while this process (just started by the
    // player) may still hand the foreground on; that also tells whether the
    // running copy has a window yet.
    if (!platform::bring_running_instance_to_front()) {
        // Its 2 s pause or its information fetch: there is no window to use.
        platform::diagnostic_line(line_starting);
        platform::show_notice(notice_starting);
        return false;
    }
    platform::diagnostic_line(line_running);
    platform::show_notice(notice_running);
    // The box took the foreground, and its dismissal may hand it back to the
    // program that was in front before: once more, now that it was read.
    platform::bring_running_instance_to_front();
    return false;
}

}  // namespace SingleInstance
