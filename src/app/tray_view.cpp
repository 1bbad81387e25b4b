#include "app/tray_view.h"

#include "config/key_config.h"
#include "config/player_options.h"

TrayView TrayView::now() {
    return {key_config.tool_enabled.load(), key_config.dunk_type.load() == DunkType::Single,
            !player_options.game_program().empty()};
}

std::string TrayView::tooltip() const {
    std::string line = "Hoopwright - ";
    line += tool_on ? "已启用" : "已禁用";
    line += " - ";
    line += single_hand ? tray_menu::single_label : tray_menu::double_label;
    if (game_only) line += " - 仅游戏中";
    return line;
}
