#include "sim_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <system_error>
#include <thread>

#include "platform/platform.h"

namespace sim::detail {
namespace {

Scheduler* the_scheduler = nullptr;

const char* state_name(RunState s) {
    switch (s) {
        case RunState::Ready: return "sleeping";
        case RunState::Running: return "running";
        case RunState::Joining: return "joining";
        case RunState::Done: return "ended";
    }
    return "?";
}

}  // namespace

Scheduler* scheduler() { return the_scheduler; }

int& current_id() {
    thread_local int id = -1;
    return id;
}

SimThread* Scheduler::find(int id) {
    for (auto& t : threads) {
        if (t->id == id) return t.get();
    }
    return nullptr;
}

SimThread* Scheduler::self() { return current_id() < 0 ? nullptr : find(current_id()); }

void Scheduler::hand_over(std::unique_lock<std::mutex>& lock, SimThread* me) {
    SimThread* next = nullptr;
    // A thread that gave the CPU to run_now's thread comes back first (the
    // latest such, so nested ones unwind in order); else the earliest due.
    for (auto& t : threads) {
        if (t->state == RunState::Ready && t->resumes_first && (!next || t->order > next->order)) next = t.get();
    }
    for (auto& t : threads) {
        if (next && next->resumes_first) break;
        if (t->state != RunState::Ready || t->wake == never) continue;
        if (!next || t->wake < next->wake || (t->wake == next->wake && t->order < next->order)) {
            next = t.get();
        }
    }
    if (!next) fail("deadlock: no thread can run");
    next->resumes_first = false;
    clock = std::max(clock, next->wake);
    next->state = RunState::Running;
    ++next->resumes;
    running = next->id;
    ++switches;
    last_switch = std::chrono::steady_clock::now();
    turn.notify_all();
    if (me && me->state != RunState::Done) wait_turn(lock, me);
}

void Scheduler::run_now(std::unique_lock<std::mutex>& lock, SimThread* me, SimThread* target) {
    me->state = RunState::Ready;
    me->wake = clock;
    me->order = next_order++;
    me->resumes_first = true;
    target->wake = clock;
    target->state = RunState::Running;
    ++target->resumes;
    running = target->id;
    ++switches;
    last_switch = std::chrono::steady_clock::now();
    turn.notify_all();
    wait_turn(lock, me);
}

void Scheduler::wait_turn(std::unique_lock<std::mutex>& lock, SimThread* me) {
    const int id = me->id;
    turn.wait(lock, [&] { return running == id; });
}

void Scheduler::user_key(int vk, bool down) {
    if (vk < 0 || vk > 255 || keys[vk] == down) return;
    keys[vk] = down;
    if (!signals_key_changes) return;
    heard_at[static_cast<std::size_t>(vk)] = clock;
    ++key_changes;
    wake_key_waiters();
}

void Scheduler::wake_key_waiters() {
    wake_now([](const SimThread& t) { return t.awaits_key_change; });
}

void Scheduler::wake_now(const std::function<bool(const SimThread&)>& waiting) {
    for (auto& t : threads) {
        if (t->state == RunState::Ready && waiting(*t) && t->wake > clock) {
            t->wake = clock;
            t->order = next_order++;
        }
    }
}

std::string Scheduler::thread_table() const {
    std::ostringstream out;
    out << "virtual time " << clock << " ms; threads:\n";
    for (const auto& t : threads) {
        out << "  " << t->name << " #" << t->id << ": " << state_name(t->state);
        if (t->state == RunState::Ready && t->wake == never) out << " until notified";
        else if (t->state == RunState::Ready) out << " until " << t->wake;
        if (t->state == RunState::Joining) out << " for #" << t->joining;
        out << '\n';
    }
    return out.str();
}

void Scheduler::fail(const std::string& why) const {
    std::fprintf(stderr, "sim: %s\n%s", why.c_str(), thread_table().c_str());
    std::fflush(stderr);
    std::abort();
}

void seam_call(Seam call, int code, bool after, const std::string& name) {
    Scheduler* s = the_scheduler;
    if (!s) return;
    SimThread* me = nullptr;
    std::function<void()> step;
    {
        std::lock_guard lock(s->mutex);
        me = s->self();
        if (!me || me->in_step) return;
        const auto matches = [&](const SeamStep& w) {
            return w.call.thread == me->name && w.call.call == call && w.call.after == after &&
                   (w.call.code < 0 || w.call.code == code) && (w.call.name.empty() || w.call.name == name);
        };
        const auto found = std::find_if(s->seam_steps.begin(), s->seam_steps.end(), matches);
        if (found == s->seam_steps.end()) return;
        step = std::move(found->step);
        s->seam_steps.erase(found);
        me->in_step = true;
    }
    step();
    std::lock_guard lock(s->mutex);
    me->in_step = false;
}

}  // namespace sim::detail

namespace sim {

using namespace detail;

namespace {
World* the_world = nullptr;
}

World::World() {
    if (the_scheduler) {
        std::fprintf(stderr, "sim: a World already exists\n");
        std::abort();
    }
    auto* s = new Scheduler();
    auto test = std::make_unique<SimThread>();
    test->id = s->next_id++;
    test->name = "test";
    test->state = RunState::Running;
    s->running = test->id;
    current_id() = test->id;
    s->threads.push_back(std::move(test));
    the_scheduler = s;
    the_world = this;
    // Watchdog: a thread that neither sleeps nor ends for too long of real
    // time is a hang (say, waiting on a lock held by a sleeping thread).
    std::thread([s] {
        std::unique_lock lock(s->mutex);
        std::uint64_t seen = s->switches;
        while (!s->stopping) {
            s->watchdog_wake.wait_for(lock, std::chrono::milliseconds(100));
            if (s->stopping) break;
            if (s->switches != seen) {
                seen = s->switches;
                continue;
            }
            if (std::chrono::steady_clock::now() - s->last_switch > std::chrono::seconds(s->watchdog_seconds)) {
                const SimThread* r = s->find(s->running);
                s->fail("watchdog: thread '" + (r ? r->name : std::string("?")) + "' ran " +
                        std::to_string(s->watchdog_seconds) + " s of real time without yielding");
            }
        }
        s->stopping = false;  // tells the World the watchdog is gone
        s->watchdog_wake.notify_all();
    }).detach();
}

World::~World() {
    Scheduler* s = the_scheduler;
    std::unique_lock lock(s->mutex);
    const auto live = [&] {
        std::vector<std::string> names;
        for (const auto& t : s->threads) {
            if (t->id != 0 && t->state != RunState::Done) names.push_back(t->name);
        }
        return names;
    }();
    if (!live.empty()) s->fail("the World ends with live threads");
    s->stopping = true;
    s->watchdog_wake.notify_all();
    s->watchdog_wake.wait(lock, [&] { return !s->stopping; });
    lock.unlock();
    the_scheduler = nullptr;
    the_world = nullptr;
    current_id() = -1;
    delete s;
}

World& World::current() {
    if (!the_world) {
        std::fprintf(stderr, "sim: no World exists\n");
        std::abort();
    }
    return *the_world;
}

bool World::exists() { return the_scheduler != nullptr; }

std::int64_t World::now() const {
    std::lock_guard lock(the_scheduler->mutex);
    return the_scheduler->clock;
}

void World::sleep(std::int64_t ms) { platform::sleep_ms(static_cast<std::uint32_t>(ms)); }

void World::sleep_until(std::int64_t t) {
    const std::int64_t n = now();
    if (t > n) sleep(t - n);
}

void World::press(int vk) {
    std::lock_guard lock(the_scheduler->mutex);
    the_scheduler->user_key(vk, true);
}

void World::release(int vk) {
    std::lock_guard lock(the_scheduler->mutex);
    the_scheduler->user_key(vk, false);
}

void World::signal_key_changes(bool on) {
    std::lock_guard lock(the_scheduler->mutex);
    the_scheduler->signals_key_changes = on;
}

std::vector<std::string> World::time_critical_threads() const {
    std::lock_guard lock(the_scheduler->mutex);
    return {the_scheduler->time_critical.begin(), the_scheduler->time_critical.end()};
}

std::uint64_t World::resumes(const std::string& thread) const {
    std::lock_guard lock(the_scheduler->mutex);
    std::uint64_t total = 0;
    for (const auto& t : the_scheduler->threads) {
        if (t->name == thread) total += t->resumes;
    }
    return total;
}

bool World::is_down(int vk) const { return platform::is_key_down(vk); }

std::vector<KeyEvent> World::events() const {
    std::lock_guard lock(the_scheduler->mutex);
    return the_scheduler->events;
}

void World::clear_events() {
    std::lock_guard lock(the_scheduler->mutex);
    the_scheduler->events.clear();
}

void World::refuse_thread_starts(int count) {
    std::lock_guard lock(the_scheduler->mutex);
    the_scheduler->refuse_starts = count;
}

std::vector<std::string> World::live_threads() const {
    std::lock_guard lock(the_scheduler->mutex);
    std::vector<std::string> names;
    for (const auto& t : the_scheduler->threads) {
        if (t->id != 0 && t->state != RunState::Done) names.push_back(t->name);
    }
    return names;
}

void World::at(SeamCall call, std::function<void()> step) {
    std::lock_guard lock(the_scheduler->mutex);
    the_scheduler->seam_steps.push_back({std::move(call), std::move(step)});
}

void World::run_now(const std::string& thread) {
    Scheduler* s = the_scheduler;
    std::unique_lock lock(s->mutex);
    SimThread* me = s->self();
    if (!me) s->fail("run_now from a thread the World does not know");
    SimThread* target = nullptr;
    for (auto& t : s->threads) {
        if (t->name == thread && t->state == RunState::Ready) target = t.get();
    }
    if (!target) s->fail("run_now: no sleeping or waiting thread '" + thread + "'");
    s->run_now(lock, me, target);
}

void World::set_send_latency(std::int64_t ms) {
    std::lock_guard lock(the_scheduler->mutex);
    the_scheduler->send_latency_ms = ms;
}

void World::set_watchdog_seconds(int seconds) {
    std::lock_guard lock(the_scheduler->mutex);
    the_scheduler->watchdog_seconds = seconds;
}

std::string describe(const KeyEvent& e) {
    return std::to_string(e.t) + " " + e.thread + (e.down() ? " down " : " up ") + std::to_string(e.vk);
}

}  // namespace sim

namespace platform {

using namespace sim::detail;

struct Thread::Impl {
    int id = -1;
    std::thread thread;
};

Thread::Thread() noexcept = default;

Thread::Thread(std::string name, std::function<void()> body) {
    Scheduler* s = scheduler();
    const std::string thread_name = name;
    seam_call(sim::Seam::start_thread, -1, false, thread_name);
    if (!s) {
        std::fprintf(stderr, "sim: thread '%s' started outside a World\n", name.c_str());
        std::abort();
    }
    auto impl = std::make_unique<Impl>();
    {
        std::lock_guard lock(s->mutex);
        if (s->refuse_starts > 0) {
            --s->refuse_starts;
            throw std::system_error(EAGAIN, std::generic_category(), "sim refused to start " + name);
        }
        auto t = std::make_unique<SimThread>();
        t->id = s->next_id++;
        t->name = std::move(name);
        t->state = RunState::Ready;
        t->wake = s->clock;
        t->order = s->next_order++;
        impl->id = t->id;
        s->threads.push_back(std::move(t));
    }
    const int id = impl->id;
    try {
        impl->thread = std::thread([s, id, body = std::move(body)] {
            current_id() = id;
            {
                std::unique_lock lock(s->mutex);
                s->wait_turn(lock, s->find(id));
            }
            body();
            std::unique_lock lock(s->mutex);
            SimThread* me = s->find(id);
            me->state = RunState::Done;
            for (auto& t : s->threads) {
                if (t->state == RunState::Joining && t->joining == id) {
                    t->state = RunState::Ready;
                    t->wake = s->clock;
                    t->order = s->next_order++;
                }
            }
            s->hand_over(lock, me);
        });
    } catch (...) {
        std::lock_guard lock(s->mutex);
        s->find(id)->state = RunState::Done;
        throw;
    }
    impl_ = std::move(impl);
    seam_call(sim::Seam::start_thread, -1, true, thread_name);
}

Thread::Thread(Thread&&) noexcept = default;
Thread& Thread::operator=(Thread&&) noexcept = default;
Thread::~Thread() = default;

bool Thread::joinable() const noexcept { return impl_ && impl_->thread.joinable(); }

void Thread::join() {
    Scheduler* s = scheduler();
    {
        std::unique_lock lock(s->mutex);
        SimThread* me = s->self();
        if (!me) s->fail("join from a thread the World does not know");
        SimThread* target = s->find(impl_->id);
        if (target->state != RunState::Done) {
            me->state = RunState::Joining;
            me->joining = target->id;
            s->hand_over(lock, me);
        }
    }
    impl_->thread.join();
}

void Thread::detach() { impl_->thread.detach(); }

}  // namespace platform
