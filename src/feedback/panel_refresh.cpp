#include "feedback/panel_refresh.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace PanelRefresh {
namespace {

// Set by a request until the shell takes it: a request that finds it set
// knows a wake-up is already on its way (or the panel is awake and will
// look), so a burst of changes wakes the GUI thread once.
std::atomic<bool> pending{false};
// Held while the waker runs, so set_waker cannot pull it from under a call.
std::mutex waker_mutex;
std::function<void()> waker_call;

}  // namespace

void request() {
    if (pending.exchange(true)) return;
    const std::lock_guard lock(waker_mutex);
    if (waker_call) waker_call();
}

bool take() { return pending.exchange(false); }

void set_waker(std::function<void()> waker) {
    const std::lock_guard lock(waker_mutex);
    waker_call = std::move(waker);
}

}  // namespace PanelRefresh
