// The seam between the program and the operating system. Exactly one backend
// (win32, x11 or sim) is linked into each binary; the core never includes an
// OS header and reaches the system only through these functions.
#pragma once

#include "platform/input_choice.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// Milliseconds on a monotonic clock (the virtual clock under sim).
std::int64_t now_ms();

// The monotonic clock of the precise pauses, in nanoseconds (the virtual
// clock under sim).
std::int64_t precise_now_ns();
// Pauses the calling thread until `deadline_ns` on that clock: never earlier,
// and ending as close to it as the machine allows (it may spin through the
// last stretch). Only for the pauses whose length is the product (the dunk's
// tap and gap); exact virtual time under sim.
void pause_precise_until(std::int64_t deadline_ns);

// Asks that the calling thread run as soon as it is due, ahead of the
// programs around it (a game that keeps every core busy), for the threads
// whose timing is the product: the monitor, the release watcher and a
// backend thread that wakes the monitor (the X listener). They sleep nearly
// all the time, so this costs the others no CPU. False where the
// system refuses (Linux without real-time rights): the thread then keeps its
// normal priority and works the same, only later under load.
bool make_current_thread_time_critical();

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
// does), `keep_waiting` reads false after a wake_key_waiters call, or `ms`
// whole milliseconds have passed, whichever comes first; `no_time_out`
// waits for the first two alone (only where changes are signalled). Exactly
// sleep_ms(ms) where changes are not signalled.
inline constexpr std::uint32_t no_time_out = UINT32_MAX;
void wait_for_key_change(std::uint64_t seen, std::uint32_t ms, const std::atomic<bool>& keep_waiting);
// When the backend heard `code`'s last change from outside (precise_now_ns,
// read as the change reached the program), where changes are signalled; 0
// where they are not, or none has been heard since start. A pass that acts
// on a change can count from here: the hand-off to it included.
std::int64_t key_heard_ns(std::int32_t code);
// Has every wait_for_key_change under way look at its flag again: call it
// after clearing the flag (a stop), so a resting waiter ends at once.
void wake_key_waiters();

// A point between two steps of a thread whose order another thread relies
// on (a stamp written before the flag that another thread acts on). Does
// nothing: on a real system other threads may run anywhere. The simulation,
// which switches threads only at sleeps, waits and the calls above, lets a
// test run another thread here. `name` names the point.
void ordering_point(const char* name);

// The folder the settings files live in (each store names its own file).
std::string config_directory();

// Creates one directory level; false when it does not exist afterwards.
bool make_directory(const std::string& path);

// Replaces the file's contents with `bytes` so that a crash at any moment
// leaves either the old or the new contents: a temporary file in the same
// folder is written, flushed to disk and renamed over the old one.
// False when nothing could be written; the old file is then untouched.
// On POSIX systems the file as the user left it is respected: one without a
// write bit is not replaced (whoever runs the program, root included), the
// replacement keeps the old file's mode, and through a symbolic link the
// file it names is replaced in its own folder, so the link stays (a dangling
// link gets the file it names, if that folder exists).
// On Windows a read-only target fails at once, and a target that another
// program holds open is retried for ~100 ms, then overwritten in place: the
// change is kept, at the price of crash safety for that one save.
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

// A word from one thread to another that waits for it, so an idle thread
// sleeps instead of polling (virtual time under sim). A notify with nobody
// waiting is kept for the next wait; several count as one.
class Wakeup {
public:
    Wakeup();
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    void notify();
    // Pauses until notified or `ms` whole milliseconds have passed. True when
    // notified; the word is used up either way.
    bool wait_ms(std::uint32_t ms);
    // Pauses until notified, however long that takes: for a thread with
    // nothing to do until told (no wake-up at rest). The word is used up.
    void wait();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// ---- Which keyboard backend runs ----

// Linux has two (X11; the kernel's input devices, for Wayland and
// gamescope); the other systems one. Chosen once, at start-up, before the
// first key call (a key call before it chooses "auto"); a later call does
// nothing. Writes one stderr line saying which runs and why, and a second
// with the warning if there is one.
void choose_input(input_choice::Request request);

struct InputStatus {
    std::string backend;  // its name as the options popup shows it
    std::string why;      // one line: why this one
    std::string warning;  // what the player can do about a refused device; "" when none
    // False where the program in front cannot be learnt (the kernel backend
    // on Wayland): game-only mode cannot act, the shortcut acts everywhere.
    bool foreground_known = true;
    // Keyboards read now (the kernel backend); -1 where the backend does not count them.
    int keyboards = -1;
    // Whether the player can choose another backend for the next start (Linux).
    bool choosable = false;
};
// What choose_input chose (choosing "auto" if it was not called). Any thread.
InputStatus input_status();

// ---- The foreground program and sound output (game-only filter, sound cues) ----

// The executable name of the program that owns the foreground window
// (Windows: the file name of its process image, "game.exe"; X11: the res_name
// of the active window's WM_CLASS, which Wine sets to the .exe name); empty
// when unknown. Read from a cache the backend keeps current on a thread of
// its own, started on first use: never blocks, any thread.
std::string foreground_program();

// False while the foreground window is another than the one that
// foreground_program() (and the listener's last call) was worked out for:
// the backend's cache has not caught up with a change yet. A cheap check for
// the moment a press is seen (Windows: one GetForegroundWindow; X11: one
// round trip on a connection of its own), with no process look-up. True
// where the backend cannot tell. Any thread.
bool foreground_is_current();

// Calls `listener` whenever foreground_program() has changed (on the
// backend's thread), and once at once on the calling thread. Replaces an
// earlier listener; an empty function removes it. It must return quickly.
void watch_foreground(std::function<void()> listener);

// The executable names of the programs other than this one with a visible
// top-level window now, sorted, each once, for a picker. Asks the system on every call and may
// block briefly: GUI thread only.
std::vector<std::string> visible_programs();

// Plays 16-bit signed mono samples at `sample_rate` on the default output and
// returns when they have been played. False when no sound device or server
// can take them (nothing is played). Blocking: only the sound-cue player
// thread calls it. `name` labels the sound (the simulation logs it).
bool play_pcm(std::string_view name, const std::vector<std::int16_t>& samples, std::uint32_t sample_rate);

// Asks the play_pcm call under way, if any, to end now, from any thread,
// without waiting for it: that call returns soon after where the device or
// sound server still answers (its answer then means nothing). A play_pcm
// that starts after this is not affected. A stalled device may hold the call
// all the same: a caller that must not hang bounds its own wait.
void stop_sound();

// ---- The foreground window's rights (a game run as administrator) ----

// A game run as administrator. The system silently drops keys that we send
// to a window of a higher integrity level than ours, and hides the keyboard
// from us while such a window has the focus.
//
// What the process owning the foreground window runs at, compared with us:
// `higher` also when the system refuses to tell (the token of a live process
// we may not open); `unknown` when no window has the foreground, it is one of
// ours (the panel itself: the caller keeps its last answer) or its process
// has just ended. With it, that process's executable name as
// foreground_program() gives it ("game.exe"), empty when it cannot be read:
// both of the same window, asked together. A few system calls: GUI thread,
// never inside the 1 ms pass.
enum class ForegroundLevel { unknown, not_higher, higher };
struct ForegroundElevation {
    ForegroundLevel level = ForegroundLevel::unknown;
    std::string program;
};
ForegroundElevation foreground_elevation();

// Starts this program again as administrator (the system asks the user
// first). True when the new process was started; false when the user
// refused, it failed, or the platform offers no such thing. This instance
// keeps running either way: the caller shuts it down. The single-instance
// claim goes to the new process: let go of before it starts, taken back
// when it did not start.
bool restart_elevated();

// ---- One instance at a time ----

// A second instance would send every key event twice and overwrite the
// first one's saves. The mark of the running instance: Windows, a named
// mutex in the session; Linux, a lock on a file in the configuration folder.
// The system drops it when the process ends, however it ends (a crash and
// kill -9 included), so a dead instance never blocks a start.
//
// `held`: this process holds the mark now, until it ends. `taken`: another
// process holds it. `unavailable`: it could not be asked (`why` says why, in
// English), so nobody can tell. Once, on the main thread, before anything
// is pressed or written.
enum class InstanceClaim { held, taken, unavailable };
InstanceClaim claim_single_instance(std::string& why);

// Whether the instance that holds the mark has its window yet: false while
// it is still starting (its 2 s pause, its information fetch), or when none
// could be looked for. Looks only; nothing comes forward.
bool running_instance_has_window();

// Asks the window system to bring the window of the instance that holds the
// mark to the front (restored if minimised), this process handing on its
// right to the foreground. True when that window exists (the request is
// best effort: the system may refuse).
bool bring_running_instance_to_front();

// Shows `utf8_text` to a user who may have no console: a message box on
// Windows, returning once it is dismissed; nothing where stderr is seen.
void show_notice(const std::string& utf8_text);

// ---- The player's browser ----

// Opens `https_url` (UTF-8; the caller passes only https:// addresses) in
// the player's web browser: the system's handler on Windows, xdg-open on
// Linux, started without a shell and not waited for. False when nothing
// could be started. GUI thread.
bool open_in_browser(const std::string& https_url);

}  // namespace platform
