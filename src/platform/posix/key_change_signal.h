// Inside the Linux backends: how a backend that hears key changes (the X
// listener, the evdev listener) wakes the monitor resting on them. Its
// listener counts each change with `changed()` after its key table shows
// it; the monitor waits for the count to move from what it saw.
#pragma once

#include "platform/platform.h"

#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class KeyChangeSignal {
public:
    std::uint64_t count() const { return changes_.load(); }

    // Counted and told under the mutex a waiter checks the count under, so a
    // change never falls between a waiter's look and its sleep (the monitor's
    // rest has no time-out).
    void changed() {
        const std::lock_guard lock(mutex_);
        ++changes_;
        signal_.notify_all();
    }

    // Until the count is no longer `seen`, `keep_waiting` is false (after a
    // wake()), or `ms` have passed (platform::no_time_out: no bound).
    void wait(std::uint64_t seen, std::uint32_t ms, const std::atomic<bool>& keep_waiting) {
        // Timer slack as for the program's sleeps: this wait is the monitor's pass.
        thread_local const bool precise = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
        (void)precise;
        std::unique_lock lock(mutex_);
        const auto woken = [&] { return changes_.load() != seen || !keep_waiting.load(); };
        if (ms == platform::no_time_out) {
            signal_.wait(lock, woken);
        } else {
            signal_.wait_for(lock, std::chrono::milliseconds(ms), woken);
        }
    }

    // Under the mutex: a waiter either is asleep on the signal or checks its
    // flag after the caller's store.
    void wake() {
        const std::lock_guard lock(mutex_);
        signal_.notify_all();
    }

private:
    std::atomic<std::uint64_t> changes_{0};
    std::mutex mutex_;
    std::condition_variable signal_;
};
