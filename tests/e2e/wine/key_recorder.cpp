// key_recorder <log> <stderr file> <exe> [args...]
// Starts <exe> and records, through a low-level keyboard hook, every key
// event any process of this session sees until <exe> ends, one line each:
//   <ms since launch> <down|up> vk=<n> scan=0x<hh> flags=0x<hh>
// (ms to the microsecond; the launch's own QueryPerformanceCounter reading
// is on the "launched qpc=<counts> freq=<counts per s>" line before them)
// (flags as the hook reports them: 0x01 extended, 0x10 injected, 0x80 up).
// Then "exit <code>" and the same exit code. <exe>'s stderr goes to the file.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

FILE* log_file = nullptr;
LARGE_INTEGER frequency, launch;

double ms_since_launch(LARGE_INTEGER now) {
    return static_cast<double>(now.QuadPart - launch.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

LRESULT CALLBACK on_key(int code, WPARAM message, LPARAM data) {
    if (code == HC_ACTION) {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
        const bool up = message == WM_KEYUP || message == WM_SYSKEYUP;
        std::fprintf(log_file, "%.3f %s vk=%lu scan=0x%02lX flags=0x%02lX\n", ms_since_launch(now), up ? "up" : "down",
                     key->vkCode, key->scanCode, key->flags);
        std::fflush(log_file);
    }
    return CallNextHookEx(nullptr, code, message, data);
}

struct Child {
    HANDLE process;
    DWORD main_thread;
};

DWORD WINAPI wait_for_child(void* arg) {
    const auto* child = static_cast<const Child*>(arg);
    WaitForSingleObject(child->process, INFINITE);
    PostThreadMessageW(child->main_thread, WM_QUIT, 0, 0);
    return 0;
}

std::wstring quoted(const wchar_t* arg) { return L"\"" + std::wstring(arg) + L"\""; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: key_recorder <log> <stderr file> <exe> [args...]\n");
        return 2;
    }
    log_file = _wfopen(argv[1], L"w");
    if (!log_file) return 2;
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE child_stderr = CreateFileW(argv[2], GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (child_stderr == INVALID_HANDLE_VALUE) return 2;

    HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, on_key, GetModuleHandleW(nullptr), 0);
    if (!hook) return 2;

    std::wstring command = quoted(argv[3]);
    for (int i = 4; i < argc; ++i) command += L" " + quoted(argv[i]);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = child_stderr;
    startup.hStdError = child_stderr;
    PROCESS_INFORMATION info{};
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&launch);
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
        std::fprintf(log_file, "cannot start: error %lu\n", GetLastError());
        return 2;
    }
    CloseHandle(info.hThread);
    CloseHandle(child_stderr);
    std::fprintf(log_file, "launched qpc=%lld freq=%lld\n", launch.QuadPart, frequency.QuadPart);
    std::fflush(log_file);

    // The hook runs on this thread: pump messages until the child has ended.
    Child child{info.hProcess, GetCurrentThreadId()};
    HANDLE waiter = CreateThread(nullptr, 0, wait_for_child, &child, 0, nullptr);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    WaitForSingleObject(waiter, INFINITE);
    DWORD exit_code = 0;
    GetExitCodeProcess(info.hProcess, &exit_code);
    UnhookWindowsHookEx(hook);
    std::fprintf(log_file, "exit %lu\n", exit_code);
    std::fclose(log_file);
    return static_cast<int>(exit_code);
}
