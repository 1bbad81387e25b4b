// What the window system said about the program's window, gathered in one
// place: every RenderWindow variant reports its events here (input, a new
// size, a request for the picture, minimised or restored, covered), the way
// GLFW's backends report through its shared window code, and AppShell alone
// reads and clears. The variants keep no such flags of their own. GUI thread
// only.
#pragma once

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

private:
    bool input_ = false;
    bool redraw_ = true;
    int width_ = 0, height_ = 0;
    bool minimised_ = false;
    bool covered_ = false;
};
