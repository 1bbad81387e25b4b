// Crash-safe file operations of the seam on Windows; also used by the
// simulation backend built for Windows, whose files are real.
#include "platform/platform.h"

#include <windows.h>

#include <string>

namespace platform {
namespace {

// Paths are 8-bit strings in the ANSI code page.
std::wstring wide_path(const std::string& path) {
    if (path.empty()) return {};
    const int n = MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), out.data(), n);
    return out;
}

bool write_all(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

// How long a target held open by someone else (a reader, a virus scanner)
// may delay a save: such opens are brief, but saves run on the monitor
// thread, the GUI thread and under the capture lock.
constexpr ULONGLONG busy_wait_ms = 100;

bool read_only(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// Whether a failed rename may succeed once another program lets go of the
// target. Renaming over a file that is open without delete sharing is
// refused with "access denied", the same error as for a read-only file or a
// folder in the way, so those are told apart by the target's attributes.
bool target_busy(DWORD error, const std::wstring& target) {
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return true;
    if (error != ERROR_ACCESS_DENIED) return false;
    const DWORD attributes = GetFileAttributesW(target.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

enum class Rename { done, refused, still_busy };

// Renames the complete temporary file over the target, retrying a busy
// target until busy_wait_ms have passed by the clock.
Rename move_over(const std::wstring& from, const std::wstring& to) {
    const ULONGLONG deadline = GetTickCount64() + busy_wait_ms;
    for (;;) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return Rename::done;
        if (!target_busy(GetLastError(), to)) return Rename::refused;
        if (GetTickCount64() >= deadline) return Rename::still_busy;
        Sleep(1);
    }
}

// The last resort for a target still held open: its contents are replaced in
// place (not crash-safe, but the change is not lost). Works when the holder
// shares writing, as readers and scanners usually do.
bool write_in_place(const std::wstring& target, std::string_view bytes) {
    HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool written = write_all(file, bytes) && FlushFileBuffers(file);
    return CloseHandle(file) != 0 && written;
}

}  // namespace

bool make_directory(const std::string& path) {
    if (CreateDirectoryA(path.c_str(), nullptr)) return true;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool replace_file(const std::string& path, std::string_view bytes) {
    const std::wstring target = wide_path(path);
    if (target.empty()) return false;
    // Refused for good, and at once: not worth a temporary file or a wait.
    if (read_only(target)) return false;
    const std::wstring temp = target + L".tmp";  // same folder: the rename cannot cross volumes
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // Only a complete temporary file that has reached the disk may replace the old one.
    const bool written = write_all(file, bytes) && FlushFileBuffers(file);
    const bool closed = CloseHandle(file) != 0;
    const Rename renamed = written && closed ? move_over(temp, target) : Rename::refused;
    if (renamed == Rename::done) return true;
    DeleteFileW(temp.c_str());
    return renamed == Rename::still_busy && write_in_place(target, bytes);
}

}  // namespace platform
