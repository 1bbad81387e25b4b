#include "app/windows/notify_icon.h"

#include <shellapi.h>

#include <cwchar>
#include <string>

namespace {

constexpr UINT icon_id = 1;
constexpr UINT callback_message = WM_APP + 1;
constexpr UINT_PTR retry_timer = 0x7E41;
// At logon the shell may answer only after a few seconds: five tries in all,
// one a second, then the program goes on without an icon.
constexpr int tries = 5;
constexpr UINT retry_ms = 1000;

enum MenuId : UINT { menu_toggle = 1, menu_single, menu_double, menu_show, menu_quit };

std::wstring wide(const char* utf8) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    if (n <= 1) return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, out.data(), n);
    out.pop_back();  // the terminator
    return out;
}

HICON small_icon(HINSTANCE instance, WORD resource) {
    return static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(resource), IMAGE_ICON,
                                         GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
}

}  // namespace

void NotifyIcon::add(HWND window, HINSTANCE instance, WindowInbox& inbox, const TrayView& view) {
    window_ = window;
    inbox_ = &inbox;
    view_ = view;
    on_ = small_icon(instance, on_icon_resource);
    off_ = small_icon(instance, off_icon_resource);
    taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
    wanted_ = true;
    tries_left_ = tries;
    if (!try_add()) SetTimer(window_, retry_timer, retry_ms, nullptr);
}

bool NotifyIcon::send(DWORD what) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = icon_id;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    data.uCallbackMessage = callback_message;
    data.hIcon = view_.tool_on ? on_ : off_;
    const std::wstring tip = wide(view_.tooltip().c_str());
    wcsncpy(data.szTip, tip.c_str(), std::size(data.szTip) - 1);
    if (!Shell_NotifyIconW(what, &data)) return false;
    if (what == NIM_ADD) {
        data.uVersion = NOTIFYICON_VERSION_4;
        Shell_NotifyIconW(NIM_SETVERSION, &data);
    }
    return true;
}

bool NotifyIcon::try_add() {
    --tries_left_;
    // A shell that timed out on an add it went on to make has the icon
    // already: changing it then succeeds.
    shown_ = send(NIM_ADD) || send(NIM_MODIFY);
    if (inbox_) inbox_->tray_shown(shown_);
    return shown_;
}

void NotifyIcon::update(const TrayView& view) {
    view_ = view;
    if (shown_) send(NIM_MODIFY);
}

void NotifyIcon::remove() {
    if (!wanted_) return;
    wanted_ = false;
    KillTimer(window_, retry_timer);
    if (shown_) send(NIM_DELETE);
    shown_ = false;
    if (inbox_) inbox_->tray_shown(false);
    for (HICON* icon : {&on_, &off_}) {
        if (*icon) DestroyIcon(*icon);
        *icon = nullptr;
    }
}

bool NotifyIcon::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    if (!wanted_) return false;
    if (message == WM_TIMER && wparam == retry_timer) {
        if (try_add() || tries_left_ <= 0) KillTimer(window_, retry_timer);
        return true;
    }
    if (taskbar_created_ != 0 && message == taskbar_created_) {
        // Explorer restarted: its new notification area knows no icons.
        shown_ = false;
        tries_left_ = tries;
        KillTimer(window_, retry_timer);
        if (!try_add()) SetTimer(window_, retry_timer, retry_ms, nullptr);
        return true;
    }
    if (message != callback_message) return false;
    // NOTIFYICON_VERSION_4: the event in the low word of lparam, the
    // anchor point (screen) in wparam.
    switch (LOWORD(lparam)) {
    case WM_CONTEXTMENU:
        show_menu(static_cast<short>(LOWORD(wparam)), static_cast<short>(HIWORD(wparam)));
        break;
    case NIN_SELECT:
    case NIN_KEYSELECT:
        if (inbox_) inbox_->tray_command(TrayCommand::show_panel);
        break;
    default: break;
    }
    return true;
}

void NotifyIcon::show_menu(int x, int y) {
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    AppendMenuW(menu, MF_STRING | (view_.tool_on ? MF_CHECKED : MF_UNCHECKED), menu_toggle,
                wide(tray_menu::enable_label).c_str());
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, menu_single, wide(tray_menu::single_label).c_str());
    AppendMenuW(menu, MF_STRING, menu_double, wide(tray_menu::double_label).c_str());
    CheckMenuRadioItem(menu, menu_single, menu_double, view_.single_hand ? menu_single : menu_double, MF_BYCOMMAND);
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, menu_show, wide(tray_menu::show_label).c_str());
    SetMenuDefaultItem(menu, menu_show, FALSE);
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, menu_quit, wide(tray_menu::quit_label).c_str());
    // The menu closes when it loses the focus only if its window is the
    // foreground one; the empty message afterwards lets a second click
    // open it again at once.
    SetForegroundWindow(window_);
    const UINT chosen = static_cast<UINT>(
        TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, x, y, window_, nullptr));
    PostMessageW(window_, WM_NULL, 0, 0);
    DestroyMenu(menu);
    if (!inbox_) return;
    switch (chosen) {
    case menu_toggle: inbox_->tray_command(TrayCommand::toggle_tool); break;
    case menu_single: inbox_->tray_command(TrayCommand::single_hand); break;
    case menu_double: inbox_->tray_command(TrayCommand::two_hand); break;
    case menu_show: inbox_->tray_command(TrayCommand::show_panel); break;
    case menu_quit: inbox_->tray_command(TrayCommand::quit); break;
    default: break;  // dismissed
    }
}
