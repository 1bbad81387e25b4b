#include "app/close_signals.h"

#include "feedback/panel_refresh.h"
#include "macro/key_injector.h"
#include "platform/platform.h"
#include "platform/thread_name.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <mutex>
#include <system_error>
#include <thread>

namespace close_signals {
namespace {

constexpr int caught[] = {SIGINT, SIGTERM, SIGHUP};
// Longer than a whole shutdown takes (the monitor's 200 ms switch pause, the
// sound player's bounded stop), so only a stuck one is cut short.
constexpr auto shutdown_grace = std::chrono::milliseconds(1000);

volatile std::sig_atomic_t arrived = 0;
std::atomic<bool> let_go{false};
// Each signal's number goes down this pipe to the watcher thread: a write is
// all a handler may safely do.
int pipe_ends[2] = {-1, -1};

extern "C" void on_signal(int signal) {
    arrived = 1;
    const int saved = errno;
    const auto number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(pipe_ends[1], &number, 1);
    errno = saved;
}

void set_action(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int signal : caught) sigaction(signal, &action, nullptr);
}

// Wakes the shell at the first signal; sleeps until the second, then gives
// the normal shutdown its grace; the process normally ends in it, and this
// thread with it.
void watch() {
    platform::name_current_thread("signals");
    int count = 0;
    unsigned char number = 0;
    while (count < 2) {
        const ssize_t n = ::read(pipe_ends[0], &number, 1);
        if (n == 1) {
            // At rest the GUI thread sleeps until input (or the start-up
            // pause runs): wake it to see the request at once.
            if (++count == 1) PanelRefresh::request();
        } else if (n < 0 && errno != EINTR) {
            return;
        }
    }
    std::this_thread::sleep_for(shutdown_grace);
    if (let_go) return;  // the shutdown got that far: it ends the process itself
    platform::diagnostic_line("关闭超过 1 秒仍未完成：已松开按键，立即退出");
    KeyInjector::release_all();
    ::_exit(128 + number);
}

}  // namespace

void catch_all() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Without the pipe or the thread the signals still close the
        // window, at its next input; the cut-short of a stuck shutdown is
        // lost.
        if (::pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK) == 0) {
            const int reading = ::fcntl(pipe_ends[0], F_GETFL);
            ::fcntl(pipe_ends[0], F_SETFL, reading & ~O_NONBLOCK);
            try {
                std::thread(watch).detach();
            } catch (const std::system_error&) {
            }
        }
    });
    set_action(on_signal);
}

bool requested() { return arrived != 0; }

void keys_let_go() {
    let_go = true;
    set_action(SIG_DFL);
}

}  // namespace close_signals
