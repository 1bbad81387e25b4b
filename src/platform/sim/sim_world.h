// The simulation backend: a deterministic scheduler over real threads with a
// virtual clock, a virtual keyboard and a log of every synthesized key event.
//
// Exactly one registered thread runs at a time. A thread gives up the CPU only
// in platform::sleep_ms, in Thread::join, or when it ends; the next to run is
// the one with the earliest wake time, ties in the order they went to sleep,
// and the clock jumps to that time. The test's own thread is registered when
// the World is made and plays the user: it presses keys and sleeps.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace sim {

struct KeyEvent {
    std::int64_t t;        // virtual ms
    std::uint8_t vk;
    std::uint8_t scan;
    std::uint32_t flags;   // platform::key_event_extended / key_event_up
    std::string thread;    // name of the thread that sent it

    bool down() const { return (flags & 0x2) == 0; }
};

// The seam calls at which a test can make something happen between two steps
// of one thread's pass (the scheduler itself switches only at sleeps, waits
// and joins, so without these one pass runs as a single step).
enum class Seam {
    read_key,      // platform::is_key_down
    send_down,     // platform::send_key_event, a key-down
    send_up,       // platform::send_key_event, a key-up
    change_count,  // platform::key_change_count
    start_thread,  // a platform::Thread starting (registered, not yet run)
    point,         // platform::ordering_point (entry only)
};

// One seam call: by the thread of this name, of this kind, for this key code
// (-1: any), at its entry (before it takes effect) or at its return (after).
// For start_thread and point, `name` is the new thread's or the point's name
// instead (empty: any).
struct SeamCall {
    SeamCall(std::string thread_name, Seam kind, int key = -1, bool at_return = false, std::string call_name = {})
        : thread(std::move(thread_name)), call(kind), code(key), after(at_return), name(std::move(call_name)) {}

    std::string thread;
    Seam call;
    int code;
    bool after;
    std::string name;
};

class World {
public:
    // Registers the calling thread under the name "test". One World at a time.
    World();
    // Fails loudly (naming them) when registered threads are still alive.
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    static World& current();
    static bool exists();

    std::int64_t now() const;
    // Advances virtual time by letting every other thread run first.
    void sleep(std::int64_t ms);
    void sleep_until(std::int64_t t);

    // The user's physical keyboard. Pressing a left/right modifier (160..165)
    // also makes its generic code (16..18) read as down, as the system does.
    void press(int vk);
    void release(int vk);
    bool is_down(int vk) const;

    // Off (the default): the keyboard can only be asked, as Windows' key
    // state, and a waiting thread hears of no change (it polls). On: like the
    // X listener, every change of the user's keys wakes the threads waiting
    // in platform::wait_for_key_change at that virtual time.
    void signal_key_changes(bool on);

    // How many times threads of this name got the CPU back after a sleep, a
    // wait or a join (their wake-ups).
    std::uint64_t resumes(const std::string& thread) const;

    // Names of the threads that asked to be time-critical, in name order.
    std::vector<std::string> time_critical_threads() const;

    // Every key event sent so far, in order.
    std::vector<KeyEvent> events() const;
    void clear_events();

    // The next `count` thread starts fail with std::system_error.
    void refuse_thread_starts(int count);

    // Once, at the next matching seam call from now on: runs `step` on the
    // calling thread at that call's virtual time. The step may press or
    // release keys, run another thread (run_now) or sleep (a stall inside
    // the call, as a slow system would make it). Seam calls the step makes
    // itself meet no steps.
    void at(SeamCall call, std::function<void()> step);

    // Runs the named thread, which must be sleeping or waiting, at once, as
    // if its pause ended now (the clock does not move), until it gives up
    // the CPU again; then the caller goes on. From a step: another thread's
    // pass lands exactly between two seam calls of the caller.
    void run_now(const std::string& thread);

    // Every key event sent from now on takes `ms` of virtual time: the
    // sending thread waits inside the call, and the event takes effect (the
    // key state, the log) when the call returns, as a send that a slow
    // low-level hook of another program holds up. Default 0.
    void set_send_latency(std::int64_t ms);

    // Names of registered threads other than the test's that have not ended.
    std::vector<std::string> live_threads() const;

    // Real seconds a thread may run without yielding before the watchdog
    // declares a hang.
    void set_watchdog_seconds(int seconds);
};

// Where platform::config_directory() points; must be set before a save.
void set_config_directory(const std::string& dir);

// Diagnostic lines written through the seam since the last take.
std::vector<std::string> take_diagnostics();

// The desktop around the program: the foreground program (the listener set
// through platform::watch_foreground is called on the calling thread at
// once), the programs with visible windows, and whether a sound device exists
// (default: yes). These outlive Worlds; tests set what they rely on.
void set_foreground_program(const std::string& name);
// Another window comes to the front now, and the backend's cache catches up
// only at the next set_foreground_program (with the name it found): until
// then platform::foreground_is_current() is false.
void begin_foreground_change();
void set_visible_programs(std::vector<std::string> names);
void set_sound_device(bool present);

// How the sound output answers play_pcm (default `plays`): each sound lasts
// its length in virtual time and platform::stop_sound ends it at once;
// `stalls_until_stopped`: the call hangs until a stop (a device that stopped
// taking samples but can still be reset); `stalls`: it hangs, stop or not,
// until the output is set back to `plays` (a device or sound server that
// answers nothing). A stall nobody ends for 60 s of virtual time fails.
enum class SoundOutput { plays, stalls_until_stopped, stalls };
void set_sound_output(SoundOutput output);

// A sound handed to platform::play_pcm, at the virtual time it started. The
// call then lasts the sound's length in virtual time (see SoundOutput).
struct PlayedSound {
    std::int64_t t;
    std::string name;
    std::int64_t ms;
    std::string thread;
};
std::vector<PlayedSound> take_played_sounds();

// The foreground window's level as the seam reports it (default not_higher),
// and how many times it was asked. The seam reports it with the program
// set_foreground_program named last.
void set_foreground_level(platform::ForegroundLevel level);
int foreground_queries();

// What platform::input_status answers (default: an X11-like backend that
// knows the program in front), and the last request choose_input was given.
void set_input_status(platform::InputStatus status);
input_choice::Request chosen_input();

// What platform::restart_elevated answers (default false: the user refused),
// and how many times it was called.
void set_restart_elevated_answer(bool started);
int restart_elevated_calls();

// What platform::claim_single_instance answers (default `held`; `why` goes
// with `unavailable`), and the single-instance calls made since the last
// take, in order: "claim", "window?" (platform::running_instance_has_window),
// "notice <text>" (platform::show_notice), "front"
// (platform::bring_running_instance_to_front); also "browser <address>"
// (platform::open_in_browser, which answers true).
void set_instance_claim(platform::InstanceClaim claim, std::string why = {});
// Whether the instance that holds the mark has its window yet (default
// true; false: it is still starting), as running_instance_has_window and
// bring_running_instance_to_front answer.
void set_running_window(bool shown);
std::vector<std::string> take_instance_calls();

// One event as a line: "<t> <thread> <down|up> <vk>" (scan and flags are
// checked by the injector's own tests).
std::string describe(const KeyEvent& e);

}  // namespace sim
