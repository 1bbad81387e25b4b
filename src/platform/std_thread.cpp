// platform::Thread for the real backends: a plain std::thread. The name is
// only for the simulation's logs.
#include "platform/platform.h"

#include <thread>

namespace platform {

struct Thread::Impl {
    std::thread thread;
};

Thread::Thread() noexcept = default;

Thread::Thread(std::string /*name*/, std::function<void()> body)
    : impl_(std::make_unique<Impl>(Impl{std::thread(std::move(body))})) {}

Thread::Thread(Thread&&) noexcept = default;
Thread& Thread::operator=(Thread&&) noexcept = default;
Thread::~Thread() = default;  // std::thread terminates if still joinable

bool Thread::joinable() const noexcept { return impl_ && impl_->thread.joinable(); }
void Thread::join() { impl_->thread.join(); }
void Thread::detach() { impl_->thread.detach(); }

}  // namespace platform
