#include "app/window_inbox.h"

#include <utility>

void WindowInbox::input() {
    input_ = true;
    covered_ = false;
}

void WindowInbox::resized(int width, int height) {
    if (width <= 0 || height <= 0) return;
    width_ = width;
    height_ = height;
    input_ = true;
    redraw_ = true;
}

void WindowInbox::redraw() {
    redraw_ = true;
    covered_ = false;
}

void WindowInbox::minimised(bool now_minimised) {
    if (minimised_ && !now_minimised) redraw();
    minimised_ = now_minimised;
}

void WindowInbox::covered() { covered_ = true; }

void WindowInbox::hidden(bool now_hidden) {
    if (hidden_ && !now_hidden) redraw();
    hidden_ = now_hidden;
}

void WindowInbox::tray_shown(bool now_shown) { tray_shown_ = now_shown; }

void WindowInbox::tray_command(TrayCommand command) { tray_commands_.push_back(command); }

std::vector<TrayCommand> WindowInbox::take_tray_commands() { return std::exchange(tray_commands_, {}); }

bool WindowInbox::take_input() { return std::exchange(input_, false); }

bool WindowInbox::take_redraw() { return std::exchange(redraw_, false); }

bool WindowInbox::take_resize(int& width, int& height) {
    if (width_ == 0) return false;
    width = std::exchange(width_, 0);
    height = std::exchange(height_, 0);
    return true;
}
