#include "app/tray_icon.h"

#include "config/key_config.h"
#include "macro/switches.h"
#include "config/player_options.h"

void TrayIcon::start(RenderWindow& window) {
    shown_ = TrayView::now();
    window.add_tray_icon(shown_);
    started_ = true;
}

bool TrayIcon::follow(RenderWindow& window) {
    if (!started_) return false;
    WindowInbox& inbox = window.inbox;
    bool quit = false;
    for (const TrayCommand command : inbox.take_tray_commands()) {
        switch (command) {
        case TrayCommand::toggle_tool: Switches::toggle_tool(); break;
        case TrayCommand::single_hand: Switches::set_dunk_type(DunkType::Single); break;
        case TrayCommand::two_hand: Switches::set_dunk_type(DunkType::Double); break;
        case TrayCommand::show_panel: window.show_window(); break;
        case TrayCommand::quit: quit = true; break;
        }
    }
    if (const TrayView now = TrayView::now(); now != shown_) {
        shown_ = now;
        window.update_tray_icon(shown_);
    }
    const bool shown = inbox.is_tray_shown();
    // Never hidden without an icon to come back by.
    if (const bool hides = shown && player_options.hide_to_tray_on_close.load(); hides != close_hides_) {
        close_hides_ = hides;
        window.set_close_hides(hides);
    }
    if (!first_pass_done_) {
        first_pass_done_ = true;
        if (shown && player_options.hide_to_tray_at_start.load()) window.hide_window();
    }
    if (!shown && inbox.is_hidden()) window.show_window();
    return quit;
}

void TrayIcon::stop(RenderWindow& window) {
    if (!started_) return;
    started_ = false;
    window.remove_tray_icon();
}
