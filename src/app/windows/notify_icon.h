// The Windows program's notification-area icon: Shell_NotifyIconW with
// NOTIFYICON_VERSION_4, known to the shell by the window and an id (a GUID
// would tie it to the exe's path, and players move portable exes). Two
// pictures from the exe's resources (the program's icon while the tool is
// on, its greyed and crossed variant while off), a one-line tooltip, the
// right-click menu; no balloons. Added again when Explorer restarts
// ("TaskbarCreated"); a refused add is tried again a few times a second
// apart (at logon the shell may not be ready), then given up. Part of the
// Direct3D 11 variant: its window procedure hands it every message first.
// GUI thread only.
#pragma once

#include "app/tray_view.h"
#include "app/window_inbox.h"

#include <windows.h>

class NotifyIcon {
public:
    // Icons resources of hoopwright.rc: the program's own, and the "off" one.
    static constexpr WORD on_icon_resource = 1;
    static constexpr WORD off_icon_resource = 2;

    // Adds the icon for `window` (first try now); reports to `inbox`.
    void add(HWND window, HINSTANCE instance, WindowInbox& inbox, const TrayView& view);
    void update(const TrayView& view);
    // Takes it away (each normal end, and when the window is destroyed);
    // the retries stop. Idempotent.
    void remove();

    // The window procedure's part: true when `message` was the icon's
    // (its callback, the retry timer, Explorer's restart) and is handled.
    bool handle(UINT message, WPARAM wparam, LPARAM lparam);

private:
    bool try_add();
    bool send(DWORD what);
    void show_menu(int x, int y);

    HWND window_ = nullptr;
    WindowInbox* inbox_ = nullptr;
    HICON on_ = nullptr, off_ = nullptr;
    UINT taskbar_created_ = 0;
    int tries_left_ = 0;
    bool wanted_ = false;
    bool shown_ = false;
    TrayView view_;
};
