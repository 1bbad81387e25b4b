// The panel's quiet word that a newer release is out: one line "有新版本：
// <served> (当前 <own>)" with a small "跳过此版本" button, and a "下载" link
// where the record gives an https:// address. Never a dialog, never a sound.
// Shown while the served version is newer than the program's own and than
// the version the player skipped (saved in the player's options).
#pragma once

#include <string>
#include <string_view>

namespace UpdateLine {

inline constexpr const char* skip_label = "跳过此版本";
inline constexpr const char* download_label = "下载";

// Whether the line is wanted for these versions (see above); an unreadable
// skipped version hides nothing.
bool wanted(std::string_view served, std::string_view own, std::string_view skipped);

// An address the link may open: "https://" (scheme in any case) and a host,
// no spaces or control characters, at most 2048 bytes.
bool is_download_address(std::string_view url);

// GUI thread, inside the panel window: the line and its separator when
// wanted; nothing otherwise. The button saves the skip at once.
void draw();

}  // namespace UpdateLine
