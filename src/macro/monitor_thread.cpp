#include "macro/monitor_thread.h"

#include "macro/hotkey_monitor.h"

#include <system_error>

MonitorThread::~MonitorThread() { stop(); }

bool MonitorThread::start() {
    HW_ASSERT(!thread_.joinable());
    worker_running = true;
    try {
        thread_ = platform::Thread("monitor", [this] { HotkeyMonitor::run(worker_running); });
    } catch (const std::system_error&) {
        worker_running = false;
        return false;
    }
    starter_.claim();
    return true;
}

void MonitorThread::stop() {
    if (!thread_.joinable()) return;
    HW_ASSERT(starter_.is_current());
    starter_.release();
    worker_running = false;
    platform::wake_key_waiters();  // a resting monitor sees the stop now
    thread_.join();
    // No stuck keys after exit: the boost key, a held dunk key and anything
    // else the tool pressed get their key-up before the end.
    HotkeyMonitor::release_held_keys();
}
