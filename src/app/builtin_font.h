// The font built into the program: the last step of the panel's font chain,
// so the panel is never "????" on a system without a Chinese font (a fresh
// Wine or Proton prefix). A subset of Noto Sans CJK SC (SIL Open Font
// License 1.1) made at build time from the sources' own texts by
// scripts/make-panel-font.py: every character of the program's texts and
// printable ASCII, nothing more (an announcement's other characters show
// as the GUI library's fallback glyph).
#pragma once

#include <span>

namespace builtin_font {

// One OpenType (CFF) face, ~50 KB, alive for the whole process.
std::span<const unsigned char> data();

inline constexpr const char* family = "Hoopwright Panel Sans SC";

}  // namespace builtin_font
