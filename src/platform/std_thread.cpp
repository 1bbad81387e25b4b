// platform::Thread and platform::Wakeup for the real backends: a plain
// std::thread that carries its name where the system shows thread names, and
// a condition variable.
#include "platform/platform.h"
#include "platform/thread_name.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {

void ordering_point(const char* /*name*/) {}

struct Thread::Impl {
    std::thread thread;
};

Thread::Thread() noexcept = default;

Thread::Thread(std::string name, std::function<void()> body)
    : impl_(std::make_unique<Impl>(Impl{std::thread([name = std::move(name), body = std::move(body)] {
          name_current_thread(name);
          body();
      })})) {}

Thread::Thread(Thread&&) noexcept = default;
Thread& Thread::operator=(Thread&&) noexcept = default;
Thread::~Thread() = default;  // std::thread terminates if still joinable

bool Thread::joinable() const noexcept { return impl_ && impl_->thread.joinable(); }
void Thread::join() { impl_->thread.join(); }
void Thread::detach() { impl_->thread.detach(); }

struct Wakeup::Impl {
    std::mutex mutex;
    std::condition_variable signal;
    bool pending = false;  // guarded by mutex
};

Wakeup::Wakeup() : impl_(std::make_unique<Impl>()) {}
Wakeup::~Wakeup() = default;

void Wakeup::notify() {
    {
        const std::lock_guard lock(impl_->mutex);
        impl_->pending = true;
    }
    impl_->signal.notify_all();
}

bool Wakeup::wait_ms(std::uint32_t ms) {
    std::unique_lock lock(impl_->mutex);
    const bool notified = impl_->signal.wait_for(lock, std::chrono::milliseconds(ms), [this] { return impl_->pending; });
    impl_->pending = false;
    return notified;
}

void Wakeup::wait() {
    std::unique_lock lock(impl_->mutex);
    impl_->signal.wait(lock, [this] { return impl_->pending; });
    impl_->pending = false;
}

}  // namespace platform
