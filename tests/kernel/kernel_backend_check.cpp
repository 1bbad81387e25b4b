// Runs inside the test VM (a real kernel with evdev and uinput): plays the
// player on uinput keyboards of its own, runs kernel_dunk_driver (the real
// backend, monitor and sequencer), and reads the driver's virtual keyboard
// through evdev as any compositor would. Checks the dunk's key events and
// their order, that nothing is left down however the driver ends (stdin
// closed, SIGTERM, SIGKILL, the tool switched off mid-hold), a keyboard
// plugged in and pulled while it runs, and that the driver does not read its
// own device. Judges no timing: waits only have a deadline against hangs.
// Prints "KERNEL-TEST: PASS" or "KERNEL-TEST: FAIL <why>" last.
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>

#include <dirent.h>
#include <linux/tiocl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* driver_device = "Hoopwright virtual keyboard";
constexpr int deadline_ms = 15000;  // a hang, not a timing: TCG is slow

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void check(bool ok, const std::string& what) {
    if (!ok) throw Failure(what);
}

long long now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

void sleep_ms(int ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

std::vector<std::string> event_nodes() {
    std::vector<std::string> nodes;
    if (DIR* dir = opendir("/dev/input")) {
        while (const dirent* entry = readdir(dir)) {
            if (std::strncmp(entry->d_name, "event", 5) == 0) nodes.push_back(std::string("/dev/input/") + entry->d_name);
        }
        closedir(dir);
    }
    return nodes;
}

// name → node of every event device now.
std::map<std::string, std::vector<std::string>> devices_by_name() {
    std::map<std::string, std::vector<std::string>> found;
    for (const auto& node : event_nodes()) {
        const int fd = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        libevdev* dev = nullptr;
        if (libevdev_new_from_fd(fd, &dev) == 0) {
            // A keyboard as the backend counts them has letter keys.
            if (libevdev_has_event_code(dev, EV_KEY, KEY_R)) found[libevdev_get_name(dev)].push_back(node);
            libevdev_free(dev);
        }
        close(fd);
    }
    return found;
}

int keyboards_but_driver() {
    int count = 0;
    for (const auto& [name, nodes] : devices_by_name()) {
        if (name != driver_device) count += static_cast<int>(nodes.size());
    }
    return count;
}

// The console keyboard's Shift state (the kernel's own key handler, fed by
// every keyboard, the driver's included): whether the kernel holds a Shift
// key down. What a destroyed device held is let go here, where user space
// cannot read it any more (evdev answers ENODEV first).
bool console_shift_down() {
    const int fd = open("/dev/tty0", O_RDONLY | O_CLOEXEC);
    check(fd >= 0, std::string("/dev/tty0: ") + std::strerror(errno));
    char request[1] = {TIOCL_GETSHIFTSTATE};
    const int result = ioctl(fd, TIOCLINUX, request);
    close(fd);
    check(result == 0, std::string("TIOCL_GETSHIFTSTATE: ") + std::strerror(errno));
    return request[0] & 1;  // 1 << KG_SHIFT
}

// A keyboard the player types on.
class Player {
public:
    explicit Player(const char* name) {
        libevdev* model = libevdev_new();
        libevdev_set_name(model, name);
        libevdev_enable_event_type(model, EV_KEY);
        for (unsigned code = KEY_ESC; code <= KEY_F12; ++code) libevdev_enable_event_code(model, EV_KEY, code, nullptr);
        const int error = libevdev_uinput_create_from_device(model, LIBEVDEV_UINPUT_OPEN_MANAGED, &device_);
        libevdev_free(model);
        check(error == 0, std::string("player keyboard: ") + std::strerror(-error));
    }
    ~Player() { pull(); }
    void key(unsigned code, bool down) {
        libevdev_uinput_write_event(device_, EV_KEY, code, down ? 1 : 0);
        libevdev_uinput_write_event(device_, EV_SYN, SYN_REPORT, 0);
    }
    void pull() {
        if (device_) libevdev_uinput_destroy(device_);
        device_ = nullptr;
    }

private:
    libevdev_uinput* device_ = nullptr;
};

using KeyEvent = std::pair<unsigned, int>;  // code, 1 down / 0 up

std::string text_of(const std::vector<KeyEvent>& events) {
    std::string text;
    for (const auto& [code, value] : events) {
        text += std::string(text.empty() ? "" : " ") + libevdev_event_code_get_name(EV_KEY, code) + (value ? "+" : "-");
    }
    return text.empty() ? "(none)" : text;
}

// The driver's virtual keyboard, read as a compositor reads it, on a thread
// of its own that always waits on the device: at the check's real-time
// priority it takes each event as it is sent, even from a driver that ends
// right after (evdev hands nothing more out once a device is gone).
class Reader {
public:
    Reader() {
        const long long end = now_ms() + deadline_ms;
        for (;;) {
            const auto found = devices_by_name();
            if (const auto it = found.find(driver_device); it != found.end()) {
                check(it->second.size() == 1, "more than one virtual keyboard of the driver");
                fd_ = open(it->second[0].c_str(), O_RDONLY | O_CLOEXEC);
                check(fd_ >= 0 && libevdev_new_from_fd(fd_, &dev_) == 0, "cannot read the driver's device");
                break;
            }
            check(now_ms() < end, "the driver's virtual keyboard never appeared");
            sleep_ms(20);
        }
        thread_ = std::thread([this] { drain(); });
    }
    ~Reader() {
        if (thread_.joinable()) {
            // Ended by the device going; a device still there is left to the
            // process's end (a failed case).
            std::unique_lock lock(mutex_);
            if (changed_.wait_for(lock, std::chrono::milliseconds(deadline_ms), [&] { return gone_; })) {
                lock.unlock();
                thread_.join();
            } else {
                thread_.detach();
            }
        }
    }

    // The next `count` key events, in order; or what came before the deadline.
    std::vector<KeyEvent> next(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(deadline_ms),
                          [&] { return queue_.size() >= count || gone_; });
        const std::size_t taken = std::min(count, queue_.size());
        std::vector<KeyEvent> events(queue_.begin(), queue_.begin() + static_cast<long>(taken));
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<long>(taken));
        return events;
    }

    // Exactly these events, in this order.
    void expect(const std::vector<KeyEvent>& wanted, const std::string& when) {
        const auto got = next(wanted.size());
        check(got == wanted, when + ": expected " + text_of(wanted) + ", got " + text_of(got));
    }
    // These events in either order (two threads send them).
    void expect_any_order(std::vector<KeyEvent> wanted, const std::string& when) {
        auto got = next(wanted.size());
        const std::string got_text = text_of(got);
        std::multiset<KeyEvent> a(got.begin(), got.end()), b(wanted.begin(), wanted.end());
        check(a == b, when + ": expected " + text_of(wanted) + " in any order, got " + got_text);
    }
    // The device goes (the driver ended) with no further key event but
    // those of `allowed` (each at most once).
    void expect_gone(const std::string& when, const std::vector<KeyEvent>& allowed = {}) {
        const auto rest = next(1000);
        {
            std::lock_guard lock(mutex_);
            check(gone_, when + ": the driver's device is still there");
        }
        std::multiset<KeyEvent> left(allowed.begin(), allowed.end());
        for (const KeyEvent& event : rest) {
            const auto it = left.find(event);
            check(it != left.end(), when + ": key events before the device went: " + text_of(rest));
            left.erase(it);
        }
        check_nothing_down(when);
    }
    void check_nothing_down(const std::string& when) {
        check(!console_shift_down(), when + ": the kernel still holds Shift");
        std::vector<KeyEvent> down;
        std::lock_guard lock(mutex_);
        for (const auto& [code, value] : state_) {
            if (value) down.push_back({code, 1});
        }
        check(down.empty(), when + ": left down: " + text_of(down));
    }

private:
    void drain() {
        for (;;) {
            input_event ev;
            const int status = libevdev_next_event(dev_, LIBEVDEV_READ_FLAG_NORMAL | LIBEVDEV_READ_FLAG_BLOCKING, &ev);
            if (status == LIBEVDEV_READ_STATUS_SYNC) {
                std::lock_guard lock(mutex_);
                dropped_ = true;  // never expected: a test this small never fills the buffer
                continue;
            }
            if (status == -EAGAIN || status == -EINTR) continue;
            std::lock_guard lock(mutex_);
            if (status < 0) {
                gone_ = true;
                changed_.notify_all();
                return;
            }
            if (ev.type != EV_KEY || ev.value == 2) continue;
            state_[ev.code] = ev.value;
            queue_.push_back({ev.code, ev.value});
            changed_.notify_all();
        }
    }

    int fd_ = -1;
    libevdev* dev_ = nullptr;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool gone_ = false;
    bool dropped_ = false;
    std::vector<KeyEvent> queue_;
    std::map<unsigned, int> state_;
};

class Driver {
public:
    Driver() {
        int to_driver[2], from_driver[2];
        check(pipe2(to_driver, O_CLOEXEC) == 0 && pipe2(from_driver, O_CLOEXEC) == 0, "pipes");
        pid_ = fork();
        check(pid_ >= 0, "fork");
        if (pid_ == 0) {
            dup2(to_driver[0], STDIN_FILENO);
            dup2(from_driver[1], STDOUT_FILENO);
            setenv("XDG_CONFIG_HOME", "/tmp/config", 1);
            execl("/bin/kernel_dunk_driver", "kernel_dunk_driver", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(to_driver[0]);
        close(from_driver[1]);
        in_ = to_driver[1];
        out_ = from_driver[0];
        const std::string first = line();
        check(first.rfind("ready ", 0) == 0, "driver did not start: \"" + first + "\"");
        ready_keyboards_ = std::stoi(first.substr(6));
    }
    ~Driver() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (in_ >= 0) close(in_);
        if (out_ >= 0) close(out_);
    }
    int ready_keyboards() const { return ready_keyboards_; }

    int keyboards() {
        const std::string ask = "count\n";
        check(write(in_, ask.data(), ask.size()) == static_cast<ssize_t>(ask.size()), "asking the driver");
        const std::string answer = line();
        check(answer.rfind("keyboards ", 0) == 0, "driver's count: \"" + answer + "\"");
        return std::stoi(answer.substr(10));
    }
    // Until the driver counts `wanted` keyboards (it follows plugging in).
    void await_keyboards(int wanted, const std::string& when) {
        const long long end = now_ms() + deadline_ms;
        int last = -1;
        while ((last = keyboards()) != wanted && now_ms() < end) sleep_ms(50);
        check(last == wanted, when + ": the driver reads " + std::to_string(last) + " keyboards, expected " +
                                  std::to_string(wanted));
    }

    // Until the monitor has flipped the tool switch to `on` (a key's press
    // counts once a pass of the monitor saw it: a player holds it that long).
    void await_tool(bool on, const std::string& when) {
        const std::string wanted = on ? "tool on" : "tool off";
        const long long end = now_ms() + deadline_ms;
        std::string last;
        for (;;) {
            const std::string ask = "tool\n";
            check(write(in_, ask.data(), ask.size()) == static_cast<ssize_t>(ask.size()), "asking the driver");
            last = line();
            if (last == wanted || now_ms() >= end) break;
            sleep_ms(20);
        }
        check(last == wanted, when + ": the driver says \"" + last + "\", expected \"" + wanted + "\"");
    }

    // The ways it ends. Each returns the exit status.
    void close_input() {
        close(in_);
        in_ = -1;
        check(line() == "stopped", "the driver did not say stopped after its input closed");
        expect_exit(0, "closed");
    }
    void terminate() {
        kill(pid_, SIGTERM);
        check(line() == "stopped", "the driver did not say stopped after SIGTERM");
        expect_exit(0, "SIGTERM");
    }
    void kill9() {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        check(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, "SIGKILL did not end the driver");
    }

private:
    void expect_exit(int code, const std::string& how) {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        check(WIFEXITED(status) && WEXITSTATUS(status) == code, how + ": the driver's exit status " + std::to_string(status));
    }
    std::string line() {
        std::string text;
        const long long end = now_ms() + deadline_ms;
        for (;;) {
            if (const auto at = buffer_.find('\n'); at != std::string::npos) {
                text = buffer_.substr(0, at);
                buffer_.erase(0, at + 1);
                return text;
            }
            const long long left = end - now_ms();
            if (left <= 0) return "(no answer)";
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char chunk[256];
            const ssize_t length = read(out_, chunk, sizeof chunk);
            if (length <= 0) return "(driver ended)";
            buffer_.append(chunk, static_cast<std::size_t>(length));
        }
    }

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int ready_keyboards_ = -1;
    std::string buffer_;
};

// The default keys: R the shortcut, Shift the boost key, Z tapped and X held
// (single-hand dunk), F1 the tool switch.
const std::vector<KeyEvent> dunk = {{KEY_LEFTSHIFT, 1}, {KEY_Z, 1}, {KEY_Z, 0}, {KEY_X, 1}};
const std::vector<KeyEvent> let_go = {{KEY_LEFTSHIFT, 0}, {KEY_X, 0}};

void run_case(const char* name, void (*body)(Player&)) {
    Player player("test player keyboard");
    body(player);
    std::printf("ok: %s\n", name);
    std::fflush(stdout);
}

}  // namespace

int main() {
    // Ahead of the driver (whose time-critical threads run at the lowest
    // real-time priority): the reader runs as soon as an event reaches it,
    // before a driver that is ending can take its device away. Not inherited.
    sched_param priority{};
    priority.sched_priority = 50;
    if (sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &priority) != 0) {
        std::printf("KERNEL-TEST: FAIL no real-time priority: %s\n", std::strerror(errno));
        return 1;
    }
    try {
        run_case("a dunk, its let-go, then a close", [](Player& player) {
            Driver driver;
            // Its own device is not among the keyboards it reads.
            check(driver.ready_keyboards() == keyboards_but_driver(),
                  "the driver reads " + std::to_string(driver.ready_keyboards()) + " keyboards, there are " +
                      std::to_string(keyboards_but_driver()) + " besides its own");
            Reader reader;
            player.key(KEY_R, true);
            reader.expect(dunk, "R pressed");
            player.key(KEY_R, false);
            reader.expect_any_order(let_go, "R let go");
            // A second dunk: the shortcut counts again.
            player.key(KEY_R, true);
            reader.expect(dunk, "R pressed again");
            player.key(KEY_R, false);
            reader.expect_any_order(let_go, "R let go again");
            driver.close_input();
            reader.expect_gone("closed at rest");
        });
        run_case("closed mid-hold", [](Player& player) {
            Driver driver;
            Reader reader;
            player.key(KEY_R, true);
            reader.expect(dunk, "R pressed");
            driver.close_input();
            reader.expect_any_order(let_go, "closed while R held");
            reader.expect_gone("closed while R held");
            player.key(KEY_R, false);
        });
        run_case("SIGTERM mid-hold", [](Player& player) {
            Driver driver;
            Reader reader;
            player.key(KEY_R, true);
            reader.expect(dunk, "R pressed");
            driver.terminate();
            reader.expect_any_order(let_go, "SIGTERM while R held");
            reader.expect_gone("SIGTERM while R held");
            player.key(KEY_R, false);
        });
        run_case("SIGKILL mid-hold: the kernel lets go of the destroyed device's keys", [](Player& player) {
            Driver driver;
            Reader reader;
            player.key(KEY_R, true);
            reader.expect(dunk, "R pressed");
            check(console_shift_down(), "the kernel does not show the driver's Shift down");
            driver.kill9();
            // Nothing the driver sent: its device went with the process, and
            // the kernel let go of what it held (a reader quick enough sees
            // the kernel's key-ups before the device goes; the console's
            // Shift state shows them either way).
            reader.expect_gone("SIGKILL while R held", let_go);
            check(!console_shift_down(), "SIGKILL while R held: the kernel still holds Shift");
            player.key(KEY_R, false);
        });
        run_case("switched off mid-hold", [](Player& player) {
            Driver driver;
            Reader reader;
            player.key(KEY_R, true);
            reader.expect(dunk, "R pressed");
            player.key(KEY_F1, true);
            reader.expect_any_order(let_go, "F1 while R held");
            driver.await_tool(false, "F1 while R held");
            player.key(KEY_F1, false);
            player.key(KEY_R, false);
            // Switched on again: R counts once pressed anew.
            player.key(KEY_F1, true);
            driver.await_tool(true, "F1 again");
            player.key(KEY_F1, false);
            player.key(KEY_R, true);
            reader.expect(dunk, "R pressed after switching on");
            player.key(KEY_R, false);
            reader.expect_any_order(let_go, "R let go after switching on");
            driver.close_input();
            reader.expect_gone("closed after the switch");
        });
        run_case("a keyboard plugged in and pulled mid-hold", [](Player&) {
            Driver driver;
            const int before = driver.ready_keyboards();
            Reader reader;
            Player second("test second keyboard");
            driver.await_keyboards(before + 1, "plugged in");
            second.key(KEY_R, true);
            reader.expect(dunk, "R pressed on the new keyboard");
            second.pull();
            reader.expect_any_order(let_go, "the keyboard pulled while R held");
            driver.await_keyboards(before, "pulled");
            driver.close_input();
            reader.expect_gone("closed after the pull");
        });
    } catch (const Failure& failure) {
        std::printf("KERNEL-TEST: FAIL %s\n", failure.what());
        return 1;
    }
    std::printf("KERNEL-TEST: PASS\n");
    return 0;
}
