// The notification-area icon as the shell sees it: what it shows (the
// tool on or off, the dunk type, game-only mode) and the commands its menu
// and its click give. OS-free; each RenderWindow variant draws the icon,
// its tooltip and its menu its own way from a TrayView and reports the
// commands through the WindowInbox.
#pragma once

#include <string>

// A choice in the icon's menu, or a left click on the icon (show_panel).
enum class TrayCommand { toggle_tool, single_hand, two_hand, show_panel, quit };

struct TrayView {
    bool tool_on = true;
    bool single_hand = true;
    bool game_only = false;
    bool operator==(const TrayView&) const = default;

    // The state now: the configuration's switches, and whether a game
    // program is chosen. Any thread.
    static TrayView now();
    // One line, UTF-8: "Hoopwright - 已启用 - 单手隔扣", and " - 仅游戏中"
    // when a game program is chosen; the panel's own words for the state
    // and the dunk types. Within the 127 characters a Windows tooltip holds.
    std::string tooltip() const;
};

// The menu's words, in its order: 启用 (checked while the tool is on),
// 单手隔扣 / 双手隔扣 (one of them chosen), 显示面板, 退出.
namespace tray_menu {
inline constexpr const char* enable_label = "启用";
inline constexpr const char* single_label = "单手隔扣";
inline constexpr const char* double_label = "双手隔扣";
inline constexpr const char* show_label = "显示面板";
inline constexpr const char* quit_label = "退出";
}  // namespace tray_menu
