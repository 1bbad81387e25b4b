// Text for the wide (UTF-16) Windows calls: the program's own strings are
// UTF-8 everywhere else.
#pragma once

#include <string>
#include <string_view>

namespace win32_text {

// `utf8` as UTF-16; invalid sequences become U+FFFD. Empty for empty input.
std::wstring wide_from_utf8(std::string_view utf8);

}  // namespace win32_text
