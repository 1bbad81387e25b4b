// How the panel's window and its single-instance guard are known to the
// system. A second start finds the first one by these, and the options
// popup's picker leaves our own window out by them, so each is written once.
#pragma once

namespace window_identity {

// The title: this prefix, then the served version.
inline constexpr const char* title_prefix = "Hoopwright - ";
// The program's name in message boxes.
inline constexpr wchar_t message_caption[] = L"Hoopwright";

// Windows: the window class, and the mutex only one process can own.
inline constexpr wchar_t window_class[] = L"Hoopwright";
inline constexpr wchar_t instance_mutex[] = L"Local\\Hoopwright-single-instance";

// X11: the window's WM_CLASS (instance, class); window lists name a program by
// its instance. Linux: the lock file in the configuration folder.
inline constexpr const char* x11_instance = "hoopwright";
inline constexpr const char* x11_class = "Hoopwright";
inline constexpr const char* instance_lock_file = "hoopwright.lock";

}  // namespace window_identity
