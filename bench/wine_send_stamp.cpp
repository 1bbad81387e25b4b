// wine_send_stamp: the Windows counterpart of send_stamp.c. Loaded into
// hoopwright.exe before its first instruction (bench/wine_stamp_launcher.cpp),
// it points the exe's import slots for user32's keybd_event and SendInput at
// wrappers that read QueryPerformanceCounter right before and right after
// the real call: the key event left the program between the two. The exe is
// linked statically except for the system DLLs, so every key event it sends
// goes through one of those slots; calls made inside user32 are not seen,
// and need not be.
//
// Nothing but the two counter reads and an atomic slot claim is added to a
// send; the stamps stay in memory and are written when the process ends
// (after the program's last send, the shutdown's key-ups included) to the
// file named by SEND_STAMP_FILE: "freq <counts per s>", then one line per
// key event, "<before> <after> <vk> <d|u>", and "# dropped N" when more
// events came than it keeps. bench/wine_timing.sh reads it.
//
// A DLL whose loading fails (no such import to patch) makes the launcher
// stop the program instead of running it unstamped.
#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

struct Stamp {
    std::int64_t before;
    std::int64_t after;
    std::uint8_t vk;
    bool up;
};

// Enough for any bench run (a few hundred events); beyond it, events are
// counted, never silently lost.
constexpr std::size_t capacity = 1 << 14;
Stamp stamps[capacity];
std::atomic<bool> done[capacity];
std::atomic<std::size_t> next{0};

std::int64_t now() {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

// Safe from any thread: each event claims its own slot.
void record(std::uint8_t vk, bool up, std::int64_t before, std::int64_t after) {
    const std::size_t slot = next.fetch_add(1);
    if (slot >= capacity) return;
    stamps[slot] = {before, after, vk, up};
    done[slot].store(true, std::memory_order_release);
}

using keybd_event_fn = void(WINAPI*)(BYTE, BYTE, DWORD, ULONG_PTR);
using send_input_fn = UINT(WINAPI*)(UINT, LPINPUT, int);
keybd_event_fn real_keybd_event;
send_input_fn real_send_input;

void WINAPI stamped_keybd_event(BYTE vk, BYTE scan, DWORD flags, ULONG_PTR extra) {
    const std::int64_t before = now();
    real_keybd_event(vk, scan, flags, extra);
    record(vk, (flags & KEYEVENTF_KEYUP) != 0, before, now());
}

UINT WINAPI stamped_send_input(UINT count, LPINPUT inputs, int size) {
    const std::int64_t before = now();
    const UINT sent = real_send_input(count, inputs, size);
    const std::int64_t after = now();
    // Only what the call took; a batch's events share its stamps.
    for (UINT i = 0; i < sent && size == static_cast<int>(sizeof(INPUT)); ++i) {
        if (inputs[i].type != INPUT_KEYBOARD) continue;
        record(static_cast<std::uint8_t>(inputs[i].ki.wVk), (inputs[i].ki.dwFlags & KEYEVENTF_KEYUP) != 0, before,
               after);
    }
    return sent;
}

// A line on stderr, out at once: a process whose DLL refused to load is
// ended before its buffers would be.
void complain(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
}

bool set_slot(void** slot, void* value) {
    DWORD old_protection;
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old_protection)) return false;
    *slot = value;
    VirtualProtect(slot, sizeof *slot, old_protection, &old_protection);
    return true;
}

// The exe's import slots for user32's keybd_event and SendInput now lead to
// the wrappers; false (with a line on stderr) when it imports neither or a
// slot cannot be written.
bool patch_imports() {
    auto* base = reinterpret_cast<std::uint8_t*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    int patched = 0;
    for (auto* import = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         directory.VirtualAddress && import->Name; ++import) {
        if (_stricmp(reinterpret_cast<const char*>(base + import->Name), "user32.dll") != 0) continue;
        if (!import->OriginalFirstThunk) {
            complain("wine_send_stamp: the exe's user32 imports carry no names\n");
            return false;
        }
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + import->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const char* name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name;
            void** slot = reinterpret_cast<void**>(&slots->u1.Function);
            void* wrapper = nullptr;
            if (std::strcmp(name, "keybd_event") == 0) {
                real_keybd_event = reinterpret_cast<keybd_event_fn>(*slot);
                wrapper = reinterpret_cast<void*>(&stamped_keybd_event);
            } else if (std::strcmp(name, "SendInput") == 0) {
                real_send_input = reinterpret_cast<send_input_fn>(*slot);
                wrapper = reinterpret_cast<void*>(&stamped_send_input);
            } else {
                continue;
            }
            if (!set_slot(slot, wrapper)) {
                complain("wine_send_stamp: cannot write the import slot of %s (error %lu)\n", name, GetLastError());
                return false;
            }
            ++patched;
        }
    }
    if (!patched) complain("wine_send_stamp: the exe imports neither keybd_event nor SendInput\n");
    return patched > 0;
}

// At the process's end: every other thread is gone by then, so a slot
// claimed but never filled is skipped.
void write_stamps() {
    const std::size_t count = next.load();
    const wchar_t* path = _wgetenv(L"SEND_STAMP_FILE");
    if (!path || !*path) {
        if (count) complain("wine_send_stamp: SEND_STAMP_FILE is not set; stamps lost\n");
        return;
    }
    FILE* out = _wfopen(path, L"w");
    if (!out) {
        complain("wine_send_stamp: cannot write the stamp file\n");
        return;
    }
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    std::fprintf(out, "freq %lld\n", static_cast<long long>(frequency.QuadPart));
    for (std::size_t i = 0; i < count && i < capacity; ++i) {
        if (!done[i].load(std::memory_order_acquire)) continue;
        const Stamp& s = stamps[i];
        std::fprintf(out, "%lld %lld %u %c\n", static_cast<long long>(s.before), static_cast<long long>(s.after),
                     s.vk, s.up ? 'u' : 'd');
    }
    if (count > capacity) std::fprintf(out, "# dropped %llu\n", static_cast<unsigned long long>(count - capacity));
    if (std::fclose(out) != 0) complain("wine_send_stamp: cannot write the stamp file\n");
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) return patch_imports() ? TRUE : FALSE;
    // The DLL is never unloaded: this is the process ending.
    if (reason == DLL_PROCESS_DETACH) write_stamps();
    return TRUE;
}
