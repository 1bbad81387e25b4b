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
        platform::diagnostic_line("无法确认本工具是否已在运行 (" + why + ")，照常启动");
        return true;
    case platform::InstanceClaim::taken:
        break;
    }
    platform::diagnostic_line("本工具已在运行，本次启动不按任何键，直接退出");
    // The box first: once the player has read it, the window they already
    // have comes forward (and the dismissal leaves this process the right
    // to hand the foreground on).
    platform::show_notice("Hoopwright 已在运行，请使用已打开的窗口。\n本次启动没有按任何键，直接退出。");
    platform::bring_running_instance_to_front();
    return false;
}

}  // namespace SingleInstance
