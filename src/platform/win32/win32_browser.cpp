// The player's browser: the system's handler for the address.
#include "platform/platform.h"

#include <windows.h>
#include <shellapi.h>

#include <string>

namespace platform {

bool open_in_browser(const std::string& https_url) {
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, https_url.data(),
                                      static_cast<int>(https_url.size()), nullptr, 0);
    if (n <= 0) return false;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, https_url.data(), static_cast<int>(https_url.size()),
                        wide.data(), n);
    // Above 32 means started (the documented way to read its answer).
    const auto started = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return started > 32;
}

}  // namespace platform
