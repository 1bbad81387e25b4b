#include "platform/foreground_cache.h"

#include <utility>

namespace platform {

ForegroundCache::~ForegroundCache() {
    if (thread_.joinable()) thread_.join();
}

void ForegroundCache::start(ForegroundSource& source, const std::string& thread_name) {
    source_ = &source;
    if (auto first = source.look()) take(*first);
    thread_ = Thread(thread_name, [this, &source] {
        while (source.wait_for_change()) {
            if (auto look = source.look()) take(*look);
        }
    });
}

std::string ForegroundCache::program() const {
    const std::lock_guard lock(program_mutex_);
    return program_;
}

bool ForegroundCache::is_current() const {
    if (!source_) return true;
    const std::optional<WindowId> in_front = source_->window_in_front();
    return !in_front || *in_front == settled_window_.load();
}

void ForegroundCache::watch(std::function<void()> listener) {
    {
        const std::lock_guard lock(listener_mutex_);
        listener_ = listener;
    }
    if (listener) listener();
}

void ForegroundCache::take(const ForegroundSource::Look& look) {
    bool changed = false;
    {
        const std::lock_guard lock(program_mutex_);
        changed = look.program != program_;
        program_ = look.program;
    }
    if (changed) {
        const std::lock_guard lock(listener_mutex_);
        if (listener_) listener_();
    }
    // After the listener: whoever finds the cache settled on the window in
    // front also sees what the listener did for it.
    settled_window_ = look.window;
}

}  // namespace platform
