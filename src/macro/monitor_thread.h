// The hotkey monitor's thread and its one start and stop order, for the
// shell, the tests and the benchmarks alike.
#pragma once

#include "platform/assert.h"
#include "platform/platform.h"

#include <atomic>

class MonitorThread {
public:
    MonitorThread() = default;
    // Stops a monitor still running (keys let go).
    ~MonitorThread();
    MonitorThread(const MonitorThread&) = delete;
    MonitorThread& operator=(const MonitorThread&) = delete;

    // Sets worker_running and starts the thread running HotkeyMonitor::run.
    // False when the thread cannot start (the flag is then cleared again).
    // Not while one runs.
    bool start();

    // Clears worker_running, wakes a resting monitor so it sees that at once,
    // joins the thread, then lets go of every key the tool holds
    // (HotkeyMonitor::release_held_keys). Nothing when no thread runs. On
    // the thread that started it.
    void stop();

    // The run flag the loop reads: true from just before the thread starts
    // until stop(). Written by start() and stop() only.
    std::atomic<bool> worker_running{false};

private:
    platform::Thread thread_;
    // The thread that started the monitor, while it runs.
    platform::OwningThread starter_;
};
