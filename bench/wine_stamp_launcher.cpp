// wine_stamp_launcher: starts a program with bench/wine_send_stamp.cpp's DLL
// loaded before the program's first instruction, the Windows counterpart of
// LD_PRELOAD for the timing run under Wine.
//
//   wine_stamp_launcher <dll> <exe> [args...]
//
// The program starts suspended; a thread of its own runs LoadLibraryW(<dll>)
// (the path written into its memory), and only once that succeeded does its
// main thread run. Its standard handles and environment are the launcher's.
// The launcher waits for the program and ends with its exit code; when the
// DLL cannot be loaded, it ends the program unrun and exits 3.
//
// Built by bench/wine_timing.sh with the mingw-w64 compiler.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::wstring quoted(const wchar_t* arg) { return L"\"" + std::wstring(arg) + L"\""; }

// Loads <dll> into the suspended process; false with a line on stderr.
bool inject(HANDLE process, const std::wstring& dll) {
    const SIZE_T bytes = (dll.size() + 1) * sizeof(wchar_t);
    void* remote_path = VirtualAllocEx(process, nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!remote_path) {
        std::fprintf(stderr, "wine_stamp_launcher: VirtualAllocEx failed (error %lu)\n", GetLastError());
        return false;
    }
    bool loaded = false;
    // kernel32 sits at the same address in every process of the session.
    auto* load_library = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "LoadLibraryW")));
    if (!WriteProcessMemory(process, remote_path, dll.c_str(), bytes, nullptr)) {
        std::fprintf(stderr, "wine_stamp_launcher: WriteProcessMemory failed (error %lu)\n", GetLastError());
    } else if (HANDLE thread = CreateRemoteThread(process, nullptr, 0, load_library, remote_path, 0, nullptr); !thread) {
        std::fprintf(stderr, "wine_stamp_launcher: CreateRemoteThread failed (error %lu)\n", GetLastError());
    } else {
        DWORD module = 0;
        if (WaitForSingleObject(thread, 30000) != WAIT_OBJECT_0) {
            std::fputs("wine_stamp_launcher: LoadLibraryW did not return within 30 s\n", stderr);
        } else if (!GetExitCodeThread(thread, &module) || module == 0) {
            // The thread's exit code is LoadLibraryW's module handle cut to
            // 32 bits: 0 is its failure (the DLL's own line says why).
            std::fputs("wine_stamp_launcher: the DLL did not load\n", stderr);
        } else {
            loaded = true;
        }
        CloseHandle(thread);
    }
    // The thread that could still read it is gone, or the process is ended.
    if (loaded) VirtualFreeEx(process, remote_path, 0, MEM_RELEASE);
    return loaded;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fputs("usage: wine_stamp_launcher <dll> <exe> [args...]\n", stderr);
        return 2;
    }
    wchar_t dll[MAX_PATH];
    const DWORD length = GetFullPathNameW(argv[1], MAX_PATH, dll, nullptr);
    if (length == 0 || length >= MAX_PATH || GetFileAttributesW(dll) == INVALID_FILE_ATTRIBUTES) {
        std::fputs("wine_stamp_launcher: no such DLL\n", stderr);
        return 2;
    }
    std::wstring command = quoted(argv[2]);
    for (int i = 3; i < argc; ++i) command += L" " + quoted(argv[i]);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                        &info)) {
        std::fprintf(stderr, "wine_stamp_launcher: cannot start the program (error %lu)\n", GetLastError());
        return 2;
    }
    if (!inject(info.hProcess, dll)) {
        TerminateProcess(info.hProcess, 3);
        WaitForSingleObject(info.hProcess, INFINITE);
        return 3;
    }
    if (ResumeThread(info.hThread) == static_cast<DWORD>(-1)) {
        std::fprintf(stderr, "wine_stamp_launcher: cannot resume the program (error %lu)\n", GetLastError());
        TerminateProcess(info.hProcess, 3);
        WaitForSingleObject(info.hProcess, INFINITE);
        return 3;
    }
    CloseHandle(info.hThread);
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(info.hProcess, &code);
    return static_cast<int>(code);
}
