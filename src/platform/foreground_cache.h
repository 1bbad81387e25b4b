// The foreground program as the real backends keep it: a cached name that
// any thread copies, a listener told of each change, and the window the
// cache was last worked out for, kept current by a thread of its own that
// waits for a change and looks again. A backend gives only how to look, how
// to wait and how to ask which window is in front (ForegroundSource); one
// cache over it answers platform::foreground_program, foreground_is_current
// and watch_foreground (foreground_watch.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace platform {

// A window as the backend names it (an HWND's value, an X window id); 0: none.
using WindowId = std::uint64_t;

class ForegroundSource {
public:
    struct Look {
        WindowId window = 0;
        std::string program;  // empty when unknown
    };

    virtual ~ForegroundSource() = default;
    // The window in front now and its program; nothing when the backend
    // knows it is the window of its last look (no look-up made). One thread
    // at a time: the starting thread's first look, then the cache's thread.
    virtual std::optional<Look> look() = 0;
    // Pauses until the window in front may have changed (the cache's
    // thread). False once the source is closed: the thread then ends.
    virtual bool wait_for_change() = 0;
    // The window in front now, cheaply (no program look-up), from any
    // thread; nothing where the backend cannot tell.
    virtual std::optional<WindowId> window_in_front() = 0;
};

// The backend's source, made on first use and kept to the process's end;
// null when there is none (no display): the program then stays unknown.
// Each real backend defines it.
ForegroundSource* open_foreground_source();

class ForegroundCache {
public:
    ForegroundCache() = default;
    // Joins the thread: the source must be closed first.
    ~ForegroundCache();
    ForegroundCache(const ForegroundCache&) = delete;
    ForegroundCache& operator=(const ForegroundCache&) = delete;

    // One look on the calling thread, then a thread (`thread_name`) that
    // waits and looks again until the source closes. Once; may throw
    // std::system_error as Thread does. The source outlives the cache.
    void start(ForegroundSource& source, const std::string& thread_name);

    // The program of the last look; empty when unknown. Any thread.
    std::string program() const;

    // False while the source sees another window in front than the one the
    // cached program and the listener's last call were worked out for; true
    // where it cannot tell, or before start. Any thread.
    bool is_current() const;

    // Calls `listener` on the cache's thread whenever the program changes,
    // and once at once on the calling thread; replaces an earlier one, an
    // empty function removes it. Held under a lock while it runs.
    void watch(std::function<void()> listener);

private:
    void take(const ForegroundSource::Look& look);

    ForegroundSource* source_ = nullptr;  // set once, before the thread
    mutable std::mutex program_mutex_;    // guards program_
    std::string program_;
    std::mutex listener_mutex_;           // guards listener_; held while it runs
    std::function<void()> listener_;
    std::atomic<WindowId> settled_window_{0};
    Thread thread_;
};

}  // namespace platform
