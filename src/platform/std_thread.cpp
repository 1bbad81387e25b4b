// platform::Thread for the real backends: a plain std::thread that carries
// its name where the system shows thread names.
#include "platform/platform.h"
#include "platform/thread_name.h"

#include <thread>

namespace platform {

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

}  // namespace platform
