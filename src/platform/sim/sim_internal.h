// Scheduler internals shared by the simulation World and its seam functions.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sim_world.h"

namespace sim::detail {

enum class RunState { Ready, Running, Joining, Done };

// The wake time of a thread that waits for a word with no time-out: only a
// notify makes it due (a World in which nothing else can run is deadlocked).
inline constexpr std::int64_t never = INT64_MAX;

struct SimThread {
    int id = 0;
    std::string name;
    RunState state = RunState::Ready;
    std::int64_t wake = 0;     // virtual ms at which it may run again
    std::uint64_t order = 0;   // when it went to sleep: breaks ties
    int joining = -1;          // id of the thread it waits for
    bool awaits_key_change = false;  // in wait_for_key_change: a change wakes it
    const void* awaits_wakeup = nullptr;  // in Wakeup::wait_ms / wait on this one: its notify wakes it
    std::uint64_t resumes = 0;       // times it got the CPU back after giving it up
    bool resumes_first = false;      // gave the CPU to run_now's thread: back before any other
    bool in_step = false;            // running a seam step: its own seam calls meet none
};

// A step set with World::at, waiting for its seam call.
struct SeamStep {
    SeamCall call;
    std::function<void()> step;
};

struct Scheduler {
    mutable std::mutex mutex;
    std::condition_variable turn;  // signalled whenever `running` changes
    std::vector<std::unique_ptr<SimThread>> threads;
    int running = -1;
    int next_id = 0;
    std::uint64_t next_order = 0;
    std::int64_t clock = 0;
    int refuse_starts = 0;
    std::array<bool, 256> keys{};
    // Virtual ms of each code's last change, where changes are signalled (-1: none).
    std::array<std::int64_t, 256> heard_at = [] { std::array<std::int64_t, 256> a{}; a.fill(-1); return a; }();
    // Whether waiting threads hear of the user's key changes (an X-like
    // backend) or must poll (the Windows key state); and the changes so far.
    bool signals_key_changes = false;
    std::uint64_t key_changes = 0;
    std::vector<KeyEvent> events;
    std::vector<SeamStep> seam_steps;
    std::int64_t send_latency_ms = 0;
    // Names of the threads that asked to be time-critical.
    std::set<std::string> time_critical;
    // Watchdog bookkeeping: real time of the last hand-over.
    std::chrono::steady_clock::time_point last_switch = std::chrono::steady_clock::now();
    std::uint64_t switches = 0;
    int watchdog_seconds = 10;
    bool stopping = false;
    std::condition_variable watchdog_wake;

    SimThread* find(int id);
    SimThread* self();  // the registered thread calling, or null
    // Called by the running thread after it changed its own state: hands the
    // CPU to the next thread and, unless it has ended, waits for its turn.
    void hand_over(std::unique_lock<std::mutex>& lock, SimThread* me);
    void wait_turn(std::unique_lock<std::mutex>& lock, SimThread* me);
    // The user changed key `vk` to `down`: counts a change and wakes the
    // threads waiting for one, now (after the running thread gives way).
    void user_key(int vk, bool down);
    // Threads resting in wait_for_key_change resume at the current virtual time.
    void wake_key_waiters();
    // Sleeping threads for which `waiting` holds resume at the current virtual time.
    void wake_now(const std::function<bool(const SimThread&)>& waiting);
    // run_now: `target` runs at once; `me` resumes when it gives way.
    void run_now(std::unique_lock<std::mutex>& lock, SimThread* me, SimThread* target);
    std::string thread_table() const;
    [[noreturn]] void fail(const std::string& why) const;
};

// The World's scheduler; null when no World exists.
Scheduler* scheduler();
// Runs the step set for this seam call of the calling thread, if any (the
// scheduler's lock not held). `name`: the new thread's name (start_thread)
// or the point's (point).
void seam_call(Seam call, int code, bool after, const std::string& name = {});
// The calling thread's id in the scheduler, -1 when unregistered.
int& current_id();

}  // namespace sim::detail
