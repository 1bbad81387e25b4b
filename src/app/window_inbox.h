// What the window system said about the program's window, gathered in one
// place: every RenderWindow variant reports its events here (input, a new
// size, a request for the picture, minimised or restored, covered, hidden,
// the notification-area icon shown or gone and its commands), the way
// GLFW's backends report through its shared window code, and AppShell alone
// reads and clears. The variants keep no such flags of their own. GUI thread
// only.
#pragma once

#include "app/tray_view.h"

#include <vector>

class WindowInbox {
public:
    // ---- Reported by the variant's event handling ----

    // Keys, the mouse or the focus: the user is busy with the window, which
    // therefore counts as seen again if it was covered (the next present
    // tells otherwise).
    void input();
    // The drawable area's new size in pixels. Counts as input and asks for
    // the picture; with a side of 0 (a minimised window) nothing is kept.
    void resized(int width, int height);
    // The window system wants the picture again (exposed, painted): it can
    // be seen, so the next frame is presented.
    void redraw();
    // Minimised, or restored (which asks for the picture again).
    void minimised(bool now_minimised);
    // Nobody could see the picture just presented (covered, occluded): it is
    // drawn again once the window system asks (redraw), after a restore, on
    // input, or when the shell's slow check while covered finds it seen.
    void covered();
    // Shown again, or hidden (to the notification area); shown asks for the
    // picture again.
    void hidden(bool now_hidden);
    // Whether the notification-area icon is on show now (added, or gone:
    // refused at every try, or lost with the shell that showed it).
    void tray_shown(bool now_shown);
    // A choice in the icon's menu, or a click on the icon.
    void tray_command(TrayCommand command);

    // ---- Read by the shell ----

    // Whether input came since the last call.
    bool take_input();
    // Whether the picture was asked for since the last call; the first call
    // answers true (a new window's first frame).
    bool take_redraw();
    bool redraw_wanted() const { return redraw_; }
    // The last reported size not yet applied, if any.
    bool take_resize(int& width, int& height);
    bool is_minimised() const { return minimised_; }
    bool can_be_seen() const { return !covered_; }
    bool is_hidden() const { return hidden_; }
    bool is_tray_shown() const { return tray_shown_; }
    // The icon's commands in the order they came, once each.
    std::vector<TrayCommand> take_tray_commands();

private:
    bool input_ = false;
    bool redraw_ = true;
    int width_ = 0, height_ = 0;
    bool minimised_ = false;
    bool covered_ = false;
    bool hidden_ = false;
    bool tray_shown_ = false;
    std::vector<TrayCommand> tray_commands_;
};
