// One instance at a time. A second start (by mistake, or a second ./dev run)
// would send every key event twice and overwrite the first one's saves, so
// it only says so, brings the first one's window forward and ends.
#pragma once

namespace SingleInstance {

// Claims the single-instance mark (platform::claim_single_instance). True
// when this start may go on: it holds the mark, or the mark could not be
// asked (one line on stderr says so: a broken lock must never block the
// tool). False when another instance holds it: one line on stderr and a
// notice (a message box on Windows, returning once dismissed) saying to use
// its window, then that window asked to the front; or, while that instance
// has no window yet, a line and a notice that it is starting. The caller then ends with exit code 0, having
// pressed, written and started nothing. First thing in the process.
bool may_start();

// What a second start says: the first one's window is there, or the first
// one is still starting (no window yet).
inline constexpr const char* line_running = "本工具已在运行，本次启动不按任何键，直接退出";
inline constexpr const char* notice_running = "Hoopwright 已在运行，请使用已打开的窗口。\n本次启动没有按任何键，直接退出。";
inline constexpr const char* line_starting = "本工具正在启动，窗口稍后出现；本次启动不按任何键，直接退出";
inline constexpr const char* notice_starting =
    "Hoopwright 正在启动，窗口稍后就会出现，请稍候。\n本次启动没有按任何键，直接退出。";

}  // namespace SingleInstance
