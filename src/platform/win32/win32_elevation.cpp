// Integrity levels on Windows: is the foreground window's process above us
// (and which program it is), and starting ourselves again as administrator.
#include "platform/platform.h"
#include "win32_instance.h"
#include "win32_process_name.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>
#include <vector>

namespace platform {
namespace {

// The mandatory-label RID of a token (low 0x1000, medium 0x2000, high 0x3000,
// system 0x4000); false when the token cannot be read.
bool integrity_rid(HANDLE token, DWORD& rid) {
    DWORD size = 0;
    GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &size);
    if (size == 0) return false;
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(token, TokenIntegrityLevel, buffer.data(), size, &size)) return false;
    PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer.data())->Label.Sid;
    const UCHAR count = *GetSidSubAuthorityCount(sid);
    if (count == 0) return false;
    rid = *GetSidSubAuthority(sid, count - 1u);
    return true;
}

bool process_rid(HANDLE process, DWORD& rid) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return false;
    const bool known = integrity_rid(token, rid);
    CloseHandle(token);
    return known;
}

}  // namespace

ForegroundElevation foreground_elevation() {
    HWND window = GetForegroundWindow();
    if (!window) return {};
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == 0) return {};
    if (pid == GetCurrentProcessId()) return {};

    DWORD ours = 0;
    if (!process_rid(GetCurrentProcess(), ours)) return {};

    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) {
        // Refused: a process the system guards from us (an elevated or a
        // system one), whose name the game filter cannot read either. Any
        // other error: it has ended meanwhile.
        if (GetLastError() == ERROR_ACCESS_DENIED) return {ForegroundLevel::higher, {}};
        return {};
    }
    ForegroundElevation answer;
    DWORD theirs = 0;
    if (process_rid(process, theirs)) {
        answer.level = theirs > ours ? ForegroundLevel::higher : ForegroundLevel::not_higher;
    } else if (GetLastError() == ERROR_ACCESS_DENIED) {
        // A normal process may open an administrator's process for queries
        // but not its token: the refusal itself is the answer.
        answer.level = ForegroundLevel::higher;
    }
    if (answer.level != ForegroundLevel::unknown) answer.program = win32_process_name::of_process(process);
    CloseHandle(process);
    return answer;
}

bool restart_elevated() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return false;
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        if (path.size() >= 32768) return false;
        path.resize(path.size() * 2);
    }
    // The shell may hand the request to COM objects on this thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;  // the caller reports failures itself
    info.lpVerb = L"runas";                                // asks the user to consent
    info.lpFile = path.c_str();
    info.nShow = SW_SHOWNORMAL;
    // The new process must find the single-instance mark free: this one
    // only closes once the restart has started it.
    win32_instance::hand_over();
    const bool started = ShellExecuteExW(&info) != FALSE;  // ERROR_CANCELLED: the user said no
    if (!started) win32_instance::take_back();
    if (SUCCEEDED(com)) CoUninitialize();
    return started;
}

}  // namespace platform
