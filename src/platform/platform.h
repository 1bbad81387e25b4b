// The seam between the program and the operating system. Exactly one backend
// (win32, x11 or sim) is linked into each binary; the core never includes an
// OS header and reaches the system only through these functions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// Flags of one synthesized key event, with the values the system defines.
inline constexpr std::uint32_t key_event_extended = 0x1;
inline constexpr std::uint32_t key_event_up = 0x2;

// Places one synthesized key event (virtual-key code and scan code, 8 bits
// each) into the system's input stream. Returns at once.
void send_key_event(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags);

// The scan code of a virtual-key code on the active layout, without the
// extended prefix; 0 when the code maps to no key.
std::uint32_t scan_code_of(std::uint32_t vk);

// True while the key with this virtual-key code is physically down, whichever
// window has the focus. Codes outside 0..255 are never down.
bool is_key_down(std::int32_t code);

// The keyboard's name for a key-message parameter (scan code in bits 16..23),
// as 8-bit text of at most 31 bytes; empty when the key has no name.
std::string key_name_text(std::int32_t key_lparam);

// Pauses the calling thread for at least `ms` whole milliseconds.
void sleep_ms(std::uint32_t ms);

// Pauses the calling thread until `ms` milliseconds after the call on the
// monotonic clock: never earlier, and ending as close to that deadline as the
// machine allows (it may spin through the last stretch). Only for
// the pauses whose length is the product (the dunk's tap and gap); exact
// virtual time under sim.
void pause_precise_ms(std::uint32_t ms);

// Key changes as they happen, for a loop that would otherwise poll
// is_key_down. A backend that hears of every change (the X listener)
// signals them; one that can only be asked (the asynchronous key state)
// does not, and a caller must keep polling there.
bool key_changes_signalled();
// Grows with every key or mouse button going down or up, by the user or
// another program (this program's own sends aside); always 0 where changes
// are not signalled. Read it before the key reads a wait should follow up.
std::uint64_t key_change_count();
// Pauses until key_change_count() differs from `seen` (at once if it already
// does) or `ms` whole milliseconds have passed, whichever comes first.
// Exactly sleep_ms(ms) where changes are not signalled.
void wait_for_key_change(std::uint64_t seen, std::uint32_t ms);

// Where the configuration lives: the folder, and the file inside it.
std::string config_directory();
std::string config_file_path();

// Creates one directory level; false when it does not exist afterwards.
bool make_directory(const std::string& path);

// Replaces the file's contents with `bytes` so that a crash at any moment
// leaves either the old or the new contents: a temporary file in the same
// folder is written, flushed to disk and renamed over the old one.
// False when nothing could be written; the old file is then untouched.
bool replace_file(const std::string& path, std::string_view bytes);

// Writes one diagnostic line (UTF-8 given) to the standard error stream in the
// platform's console encoding, with a line break, and flushes it.
void diagnostic_line(std::string_view utf8_text);

// A thread of the program. Starting may fail with std::system_error, as with
// std::thread; a joinable Thread must be joined or detached before it dies.
class Thread {
public:
    Thread() noexcept;
    Thread(std::string name, std::function<void()> body);
    Thread(Thread&& other) noexcept;
    Thread& operator=(Thread&& other) noexcept;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread();

    bool joinable() const noexcept;
    void join();
    void detach();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
