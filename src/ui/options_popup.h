// The panel's way into the player's options (the settings the configuration
// file does not hold): a small button on the tool-state row with the
// game-only state beside it, and the popup it opens (sound cues on/off,
// hiding to the notification area on close and at start, the
// game program picker, the current foreground program and whether the
// shortcut acts now, the six keys back to their defaults, the dunk's tap and
// gap lengths, and the tool's own
// timing of its last dunks). The panel's own rows stay as they are: the panel
// already fills 400 x 600, so a section below them would sit below the fold.
#pragma once

namespace OptionsPopup {

// GUI thread, inside the panel window, right after the tool-state row's
// button: continues that line with the button and the state text, and
// draws the popup when it is open.
void draw();

// The button's label, the popup's title and the state texts (for tests).
inline constexpr const char* button_label = "选项";
inline constexpr const char* popup_title = "附加选项";
inline constexpr const char* state_any_window = "全部窗口";
inline constexpr const char* state_game_in_front = "游戏在前台";
inline constexpr const char* state_game_not_in_front = "游戏不在前台";
// Where the program in front cannot be learnt (the kernel backend on Wayland).
inline constexpr const char* game_only_unavailable =
    "Wayland 下本程序无法得知前台程序：此项不可用，快捷键在所有窗口生效。";
inline constexpr const char* input_heading = "输入方式：";
inline constexpr const char* input_choice_label = "下次启动时使用：";
inline constexpr const char* input_choice_names[] = {"自动", "X11", "内核输入设备"};
inline constexpr const char* hide_on_close_label = "关闭窗口时隐藏到托盘";
inline constexpr const char* hide_at_start_label = "启动时隐藏到托盘";
inline constexpr const char* hide_tooltip =
    "点击通知区域的图标重新显示面板；右键菜单中的“退出”结束程序。没有托盘图标时不隐藏。";
inline constexpr const char* pauses_heading = "隔扣时长（20-200 毫秒，默认 50）：";
inline constexpr const char* tap_label = "轻按";
inline constexpr const char* gap_label = "间隔";
inline constexpr const char* less_label = "-";
inline constexpr const char* more_label = "+";
inline constexpr const char* reset_label = "恢复默认";
inline constexpr const char* reset_keys_label = "恢复默认按键";
inline constexpr const char* reset_keys_tooltip =
    "六个按键恢复为默认：特殊方向键上键 Z、下键 X、快捷键 R、工具开关键 F1、加速键 Shift、隔扣类型切换键 F2。"
    "立即保存；工具开关和隔扣类型不变。";
// The program's own version: the CMake project version.
inline constexpr const char* own_version = HOOPWRIGHT_VERSION;
// As the popup shows it: a build whose server address is this machine's own
// (no HOOPWRIGHT_DIST_SERVER given to ./dev dist) says it is a local build.
inline constexpr const char* own_version_shown = HOOPWRIGHT_LOCAL_BUILD ? HOOPWRIGHT_VERSION "（本地构建）" : HOOPWRIGHT_VERSION;

}  // namespace OptionsPopup
