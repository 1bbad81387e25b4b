// The shell's side of the notification-area icon: it adds the icon once
// the window exists, makes the icon follow the tool's state, carries out
// what the icon's menu asks, and applies the player's two hide options.
// The variant draws the icon and reports through the inbox; this decides.
// GUI thread only.
#pragma once

#include "app/render_window.h"
#include "app/tray_view.h"

class TrayIcon {
public:
    // Adds the icon showing the state now. After the window is made.
    void start(RenderWindow& window);

    // Once per pass of the frame loop that found no message waiting (so
    // after each wake-up: a switch made anywhere wakes the loop through
    // PanelRefresh): the menu's choices through the same switch functions
    // as the hotkeys (saved, cue played), a left click shows the panel;
    // the icon follows a changed state; the close box hides only while an
    // icon is on show and the player chose so; at the first pass the
    // window is hidden if the player chose so and the icon is on show; a
    // hidden window whose icon went away is shown again. Returns true when
    // the menu's 退出 was chosen: the caller closes the window as its close
    // box would.
    bool follow(RenderWindow& window);

    // Takes the icon away; once, at the end.
    void stop(RenderWindow& window);

private:
    bool started_ = false;
    bool first_pass_done_ = false;
    bool close_hides_ = false;
    TrayView shown_;
};
