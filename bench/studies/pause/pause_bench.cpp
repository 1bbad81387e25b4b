// pause_bench: how late a 50 ms pause ends, for the plain sleep and for a
// sleep to a margin before the deadline followed by a spin to it (yielding
// the CPU on every turn, or not), with several margins; and the CPU time
// each pause costs. The methods take turns
// pause by pause, so they share whatever else the machine is doing. The
// margin of platform::pause_precise_until is picked from these figures.
//
//   pause_bench COUNT [MARGIN_US...]      (default margins 250 500 1000 2000 3000)
//   pause_bench --policies COUNT OUT      (Linux)
//
// --policies: the ways a thread can ask to wait on time beside a load, each
// with the plain absolute sleep and with the sleep to 1 ms before + spin:
// its nice value as the load's, 10 below it, a short scheduler slice
// (sched_setattr's runtime for a normal thread, 0.1 ms: no rights needed on
// kernels that have it), SCHED_FIFO 1 and SCHED_DEADLINE (2 ms every 10 ms),
// switched pause by pause; a policy the system refuses is left out. Writes
// OUT: "# method NAME" lines, then one "INDEX DEADLINE_NS END_NS CPU_NS"
// line per pause (CLOCK_MONOTONIC); bench/pause_table.py makes the table,
// with the late pauses matched to the hiccup probe's stalls.
//
// PAUSE_BENCH_SLICE_US (Linux): ask the scheduler for slices of this length
// for the measuring thread (sched_setattr's runtime for a normal thread:
// a short slice lets a waking thread take the CPU from a busy one at once).
//
// Linux: clock_nanosleep (relative, then absolute) and CLOCK_MONOTONIC with
// sched_yield. Windows (built with mingw-w64, run under Wine here): the
// high-resolution waitable timer and QueryPerformanceCounter with
// SwitchToThread. Prints one markdown table row per method:
//   | method | late p50 / p99 / max µs | CPU µs per pause (mean) |
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif
#else
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#endif

namespace {

constexpr std::int64_t pause_ns = 50'000'000;

#ifdef _WIN32
std::int64_t frequency() {
    static const std::int64_t f = [] {
        LARGE_INTEGER q;
        QueryPerformanceFrequency(&q);
        return static_cast<std::int64_t>(q.QuadPart);
    }();
    return f;
}

std::int64_t now_ns() {
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return static_cast<std::int64_t>(c.QuadPart) * 1'000'000'000 / frequency();
}

std::int64_t thread_cpu_ns() {
    FILETIME created, ended, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user);
    auto n = [](FILETIME f) { return (static_cast<std::int64_t>(f.dwHighDateTime) << 32 | f.dwLowDateTime) * 100; };
    return n(kernel) + n(user);
}

HANDLE timer() {
    static HANDLE t = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    return t;
}

void sleep_for_ns(std::int64_t ns) {
    LARGE_INTEGER due;
    due.QuadPart = -(ns / 100);
    SetWaitableTimer(timer(), &due, 0, nullptr, nullptr, FALSE);
    WaitForSingleObject(timer(), INFINITE);
}

void sleep_until_ns(std::int64_t t) {
    const std::int64_t ahead = t - now_ns();
    if (ahead > 0) sleep_for_ns(ahead);
}

void yield() {
    if (!SwitchToThread()) YieldProcessor();
}

void relax() { YieldProcessor(); }
#else
std::int64_t read_clock(clockid_t id) {
    timespec t{};
    clock_gettime(id, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::int64_t now_ns() { return read_clock(CLOCK_MONOTONIC); }
std::int64_t thread_cpu_ns() { return read_clock(CLOCK_THREAD_CPUTIME_ID); }

void sleep_for_ns(std::int64_t ns) {
    timespec t{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &t, &t) != 0) {
    }
}

void sleep_until_ns(std::int64_t deadline) {
    if (deadline <= now_ns()) return;
    timespec t{static_cast<time_t>(deadline / 1'000'000'000), static_cast<long>(deadline % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) != 0) {
    }
}

void yield() { sched_yield(); }

void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}
#endif

struct Method {
    std::string name;
    std::int64_t margin_ns;  // < 0: the plain sleep
    bool yielding;
    std::vector<double> late_us;
    double cpu_us = 0;
};

// One 50 ms pause; returns how late it ended, in ns.
std::int64_t one_pause(const Method& m) {
    const std::int64_t start = now_ns();
    const std::int64_t deadline = start + pause_ns;
    if (m.margin_ns < 0) {
        sleep_for_ns(pause_ns);
    } else {
        sleep_until_ns(deadline - m.margin_ns);
        while (now_ns() < deadline) m.yielding ? yield() : relax();
    }
    return now_ns() - deadline;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const double rank = p / 100.0 * static_cast<double>(v.size() - 1);
    const auto lo = static_cast<std::size_t>(rank);
    const std::size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (rank - static_cast<double>(lo));
}

#ifndef _WIN32
struct SchedAttr {
    std::uint32_t size, policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime, deadline, period;
};

bool set_attr(SchedAttr attr) {
    attr.size = sizeof attr;
    return syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
}

struct Policy {
    std::string name;
    SchedAttr attr;
};

int policies(long count, const char* out_path) {
    constexpr std::uint32_t sched_deadline = 6;
    const int base_nice = getpriority(PRIO_PROCESS, 0);
    const std::vector<Policy> wanted{
        {"nice " + std::to_string(base_nice) + " (as the load)", {0, SCHED_OTHER, 0, base_nice, 0, 0, 0, 0}},
        {"nice " + std::to_string(std::max(base_nice - 10, -20)) + " (10 below the load)",
         {0, SCHED_OTHER, 0, std::max(base_nice - 10, -20), 0, 0, 0, 0}},
        {"nice " + std::to_string(base_nice) + ", slice 0.1 ms", {0, SCHED_OTHER, 0, base_nice, 0, 100'000, 0, 0}},
        {"SCHED_FIFO 1", {0, SCHED_FIFO, 0, 0, 1, 0, 0, 0}},
        {"SCHED_DEADLINE 2 ms / 10 ms", {0, sched_deadline, 0, 0, 0, 2'000'000, 10'000'000, 10'000'000}},
    };
    const SchedAttr normal{0, SCHED_OTHER, 0, base_nice, 0, 0, 0, 0};
    std::vector<Policy> granted;
    for (const Policy& p : wanted) {
        if (set_attr(p.attr)) {
            granted.push_back(p);
        } else {
            std::fprintf(stderr, "pause_bench: %s refused (%s)\n", p.name.c_str(), std::strerror(errno));
        }
        set_attr(normal);
    }
    std::vector<Method> methods;
    std::vector<const Policy*> method_policy;
    for (const Policy& p : granted) {
        methods.push_back({p.name + ", plain sleep", 0, false, {}, 0});
        method_policy.push_back(&p);
        methods.push_back({p.name + ", sleep + 1 ms spin", 1'000'000, false, {}, 0});
        method_policy.push_back(&p);
    }
    FILE* out = std::fopen(out_path, "w");
    if (!out) {
        std::perror(out_path);
        return 1;
    }
    for (const Method& m : methods) std::fprintf(out, "# method %s\n", m.name.c_str());
    for (long i = 0; i < count; ++i) {
        for (std::size_t k = 0; k < methods.size(); ++k) {
            set_attr(method_policy[k]->attr);
            const std::int64_t cpu0 = thread_cpu_ns();
            const std::int64_t deadline = now_ns() + pause_ns;
            sleep_until_ns(deadline - methods[k].margin_ns);
            while (now_ns() < deadline) relax();
            const std::int64_t end = now_ns();
            std::fprintf(out, "%zu %lld %lld %lld\n", k, static_cast<long long>(deadline),
                         static_cast<long long>(end), static_cast<long long>(thread_cpu_ns() - cpu0));
        }
    }
    set_attr(normal);
    std::fclose(out);
    return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
    if (argc == 4 && std::string(argv[1]) == "--policies") {
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        return policies(std::atol(argv[2]), argv[3]);
    }
#endif
    if (argc < 2) {
        std::fprintf(stderr, "usage: pause_bench COUNT [MARGIN_US...] | --policies COUNT OUT\n");
        return 2;
    }
#ifndef _WIN32
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);  // as the program's sleeping threads do
    if (const char* slice = std::getenv("PAUSE_BENCH_SLICE_US")) {
        struct {
            std::uint32_t size, policy;
            std::uint64_t flags;
            std::int32_t nice;
            std::uint32_t priority;
            std::uint64_t runtime, deadline, period;
        } attr{sizeof attr, SCHED_OTHER, 0, 0, 0, std::strtoull(slice, nullptr, 10) * 1000, 0, 0};
        attr.nice = getpriority(PRIO_PROCESS, 0);
        if (syscall(SYS_sched_setattr, 0, &attr, 0) != 0) std::perror("sched_setattr");
    }
#endif
    const long count = std::atol(argv[1]);
    std::vector<Method> methods{{"plain sleep", -1, false, {}, 0}};
    std::vector<long> margins_us;
    for (int i = 2; i < argc; ++i) margins_us.push_back(std::atol(argv[i]));
    if (margins_us.empty()) margins_us = {250, 500, 1000, 2000, 3000};
    for (long us : margins_us) {
        methods.push_back({"sleep to " + std::to_string(us) + " µs before, then yield-spin", us * 1000, true, {}, 0});
    }
    for (long us : margins_us) {
        methods.push_back({"sleep to " + std::to_string(us) + " µs before, then spin", us * 1000, false, {}, 0});
    }
    for (long i = 0; i < count; ++i) {
        for (Method& m : methods) {
            const std::int64_t cpu0 = thread_cpu_ns();
            const std::int64_t late = one_pause(m);
            m.cpu_us += static_cast<double>(thread_cpu_ns() - cpu0) / 1e3;
            m.late_us.push_back(static_cast<double>(late) / 1e3);
        }
    }
    for (const Method& m : methods) {
        std::printf("| %s | %.1f / %.1f / %.1f | %.0f |\n", m.name.c_str(), percentile(m.late_us, 50),
                    percentile(m.late_us, 99), *std::max_element(m.late_us.begin(), m.late_us.end()),
                    m.cpu_us / static_cast<double>(count));
    }
    return 0;
}
