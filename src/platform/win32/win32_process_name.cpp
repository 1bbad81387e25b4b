#include "win32_process_name.h"

namespace win32_process_name {

std::string of_process(HANDLE process) {
    wchar_t path[MAX_PATH * 2];
    DWORD length = MAX_PATH * 2;
    if (!QueryFullProcessImageNameW(process, 0, path, &length)) return {};
    const wchar_t* start = path;
    for (DWORD i = 0; i < length; ++i) {
        if (path[i] == L'\\' || path[i] == L'/') start = path + i + 1;
    }
    const int count = static_cast<int>(path + length - start);
    if (count <= 0) return {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, start, count, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, start, count, out.data(), bytes, nullptr, nullptr);
    return out;
}

}  // namespace win32_process_name
