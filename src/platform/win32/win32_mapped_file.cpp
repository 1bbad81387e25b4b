#include "platform/mapped_file.h"

#include <windows.h>

namespace platform {

MappedFile::MappedFile(const std::string& path) {
    // The paths given are ASCII or come from the system's own font folder.
    const std::wstring wide(path.begin(), path.end());
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    LARGE_INTEGER file_size{};
    if (GetFileSizeEx(file, &file_size) && file_size.QuadPart > 0) {
        if (HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr)) {
            data_ = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
            if (data_) size_ = static_cast<std::size_t>(file_size.QuadPart);
            CloseHandle(mapping);  // the view keeps the mapping
        }
    }
    CloseHandle(file);
}

MappedFile::~MappedFile() {
    if (data_) UnmapViewOfFile(data_);
}

}  // namespace platform
