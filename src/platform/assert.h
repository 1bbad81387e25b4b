// HW_ASSERT(condition): an invariant the code relies on, checked wherever
// NDEBUG is not defined (the Debug builds: every suite, the sanitizer runs,
// the Windows tests under Wine) and compiled out in Release (./dev run, the
// downloads). A failed one writes one line naming the condition, file and
// line to stderr, where every backend's diagnostic lines go (not through the
// sim's captured list, which the abort would lose), and aborts. The passing
// case costs the condition alone: no allocation, no lock, so it may stand in
// the monitor's 1 ms pass. The condition must have no side effect.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace platform {

[[noreturn]] inline void assertion_failed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "assertion failed: %s (%s:%d)\n", condition, file, line);
    std::fflush(stderr);
    std::abort();
}

// The thread that owns some state, for "that thread only" checks: claimed
// by the owner at its start, released at its end. Lock-free.
class OwningThread {
public:
    // The calling thread owns it from now on. False when another thread
    // owned it already (it then owns it all the same).
    bool claim() {
        std::thread::id free{};
        const bool was_free = owner_.compare_exchange_strong(free, std::this_thread::get_id());
        if (!was_free) owner_.store(std::this_thread::get_id());
        return was_free;
    }
    // Nobody owns it any more.
    void release() { owner_.store(std::thread::id{}); }
    // True on the thread that owns it.
    bool is_current() const { return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
    // True while no thread owns it.
    bool is_free() const { return owner_.load() == std::thread::id{}; }

private:
    std::atomic<std::thread::id> owner_{};
};

}  // namespace platform

#ifdef NDEBUG
// Not evaluated; the names stay used.
#define HW_ASSERT(condition) static_cast<void>(sizeof(!(condition)))
#else
#define HW_ASSERT(condition) \
    (static_cast<bool>(condition) ? static_cast<void>(0) : ::platform::assertion_failed(#condition, __FILE__, __LINE__))
#endif
