// hiccup_probe: the machine's own stalls, measured with the program's kind
// of wait at the program's priority, for as long as a bench pass runs.
//
//   hiccup_probe OUT [--seconds S] [--unpinned] [--period-us P] [--margin-us M]
//                    [--nice-only] [--no-watch]
//
// One thread per online CPU, each pinned to its CPU, waits again and again
// for a deadline P µs (10,000) ahead: clock_nanosleep (TIMER_ABSTIME, timer
// slack 1 ns) to M µs (1,000) before it, then a spin to it — the monitor's
// precise pause, at the monitor's priority (SCHED_FIFO 1 where allowed,
// else as started; --nice-only keeps the start's). How late each wait ends
// is the machine's delay of a thread that is due: a wait more than 1 ms late
// is a stall of the machine the program's own pauses meet too. The threads'
// deadlines are staggered (P / CPUs apart), so at most one spins at a time
// and a time-critical thread of the program always finds a core; a pinned
// thread tells which CPU stalled, and a stall seen on every CPU at once is
// the whole (virtual) machine held off. --unpinned: one thread, free to
// move, like the program's.
//
// A sleeping thread sees a stall only if it covers its wake-up: a thread
// awake for ~1 ms in 10 misses most stalls shorter than 10 ms. So each
// thread sleeps towards its wake-up target in 1 ms beats (absolute, the
// same clock), and notes each beat more than 0.2 ms late: every stall of
// its CPU longer than ~1 ms crosses a beat, for ~0.1 % of a CPU. The pause
// itself is unchanged: its last sleep still ends 1 ms before the deadline.
// --no-watch: one sleep to the wake-up target, as the program does.
//
// Each late wait's schedstat change (/proc/thread-self/schedstat, since the
// previous wait ended) tells where the time went: run time (the thread was
// running, or the CPU was taken from under it unseen), run-queue wait (due
// but kept off the CPU by this kernel), or neither (the kernel saw nothing:
// the virtual CPU itself was not run).
//
// Ends at SIGINT / SIGTERM or after S seconds; then writes OUT:
//   # hiccup_probe period_us=.. margin_us=.. threads=N started_ns=.. ended_ns=..
//   thread I cpu C policy NAME beat_ns B waits W over_1ms A over_10ms B worst_ns X late_sum_ns Y
//          skipped K unkept U beats N beats_over_1ms M                  (one line)
//   late I DEADLINE_NS LATE_NS WAKE_LATE_NS RUN_NS RQ_WAIT_NS CPU     (every wait > 0.2 ms late)
//   beat I BEAT_NS LATE_NS LATE_NS RUN_NS RQ_WAIT_NS CPU              (every beat > 0.2 ms late)
// DEADLINE_NS on CLOCK_MONOTONIC, the send stamps' clock. A summary goes
// to stdout.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::int64_t late_record_ns = 200'000;
constexpr std::size_t max_records = 400'000;  // per thread; counted past it, not kept

std::atomic<bool> stop{false};

std::int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void sleep_until(std::int64_t t) {
    const timespec until{static_cast<time_t>(t / 1'000'000'000), static_cast<long>(t % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0 && !stop.load()) {
    }
}

inline void spin_turn() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

struct Late {
    std::int64_t deadline, late, wake_late, run, rq_wait;
    int cpu;
    bool beat;
};

struct Probe {
    int cpu = -1;  // pinned to, or -1
    std::int64_t period = 0, margin = 0, phase_ns = 0, beat = 0;
    std::string policy;
    long waits = 0, over_1ms = 0, over_10ms = 0, skipped = 0, unkept = 0, beats = 0, beats_over_1ms = 0;
    std::int64_t worst = 0, late_sum = 0;
    std::vector<Late> late;
};

// run time and run-queue wait of the calling thread, ns
bool schedstat(int fd, std::int64_t& run, std::int64_t& wait) {
    char buf[128];
    const ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0) return false;
    buf[n] = 0;
    long long r = 0, w = 0;
    if (std::sscanf(buf, "%lld %lld", &r, &w) != 2) return false;
    run = r;
    wait = w;
    return true;
}

void run_probe(Probe& p, std::int64_t start, std::int64_t end, bool realtime) {
    const std::int64_t period = p.period, margin = p.margin;
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    if (p.cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(p.cpu, &set);
        pthread_setaffinity_np(pthread_self(), sizeof set, &set);
    }
    p.policy = "SCHED_OTHER";
    if (realtime) {
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_FIFO);
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) p.policy = "SCHED_FIFO 1";
    }
    p.late.reserve(4096);
    const int fd = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    std::int64_t run0 = 0, wait0 = 0;
    if (fd >= 0) schedstat(fd, run0, wait0);
    auto keep = [&p](const Late& l) {
        if (p.late.size() < max_records) {
            p.late.push_back(l);
        } else {
            ++p.unkept;
        }
    };
    std::int64_t deadline = start + p.phase_ns;
    while (!stop.load(std::memory_order_relaxed)) {
        deadline += period;
        if (end > 0 && deadline > end) break;
        const std::int64_t wake = deadline - margin;
        // The beats: from one ahead of now up to (not at) the wake-up target.
        for (std::int64_t b = now_ns() + p.beat; p.beat > 0 && b < wake - p.beat / 2;) {
            sleep_until(b);
            const std::int64_t t = now_ns();
            std::int64_t run1 = run0, wait1 = wait0;
            if (fd >= 0) schedstat(fd, run1, wait1);
            ++p.beats;
            if (t - b > 1'000'000) ++p.beats_over_1ms;
            if (t - b > late_record_ns) keep({b, t - b, t - b, run1 - run0, wait1 - wait0, sched_getcpu(), true});
            run0 = run1;
            wait0 = wait1;
            b = std::max(b + p.beat, t + p.beat / 2);
        }
        sleep_until(wake);
        const std::int64_t woke = now_ns();
        std::int64_t t = woke;
        while (t < deadline) {
            spin_turn();
            t = now_ns();
        }
        const std::int64_t late = t - deadline;
        ++p.waits;
        p.late_sum += late;
        if (late > p.worst) p.worst = late;
        if (late > 1'000'000) ++p.over_1ms;
        if (late > 10'000'000) ++p.over_10ms;
        std::int64_t run1 = run0, wait1 = wait0;
        if (fd >= 0) schedstat(fd, run1, wait1);
        if (late > late_record_ns) keep({deadline, late, woke - wake, run1 - run0, wait1 - wait0, sched_getcpu(), false});
        run0 = run1;
        wait0 = wait1;
        // After a stall, the next deadline is the first still ahead: one
        // stall, one late wait (the periods it swallowed are counted).
        const std::int64_t now = now_ns();
        if (now > deadline + period - margin) {
            const std::int64_t missed = (now - deadline) / period;
            p.skipped += missed;
            deadline += missed * period;
        }
    }
    if (fd >= 0) close(fd);
}

void on_signal(int) { stop.store(true); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: hiccup_probe OUT [--seconds S] [--unpinned] [--period-us P] [--margin-us M] "
                     "[--nice-only]\n");
        return 2;
    }
    const char* out = argv[1];
    double seconds = 0;
    bool pinned = true, realtime = true;
    std::int64_t beat = 1'000'000;
    std::int64_t period = 10'000'000, margin = 1'000'000;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (a == "--unpinned") {
            pinned = false;
        } else if (a == "--nice-only") {
            realtime = false;
        } else if (a == "--no-watch") {
            beat = 0;
        } else if (a == "--period-us" && i + 1 < argc) {
            period = std::atoll(argv[++i]) * 1000;
        } else if (a == "--margin-us" && i + 1 < argc) {
            margin = std::atoll(argv[++i]) * 1000;
        } else {
            std::fprintf(stderr, "hiccup_probe: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (margin >= period) {
        std::fprintf(stderr, "hiccup_probe: the margin must be shorter than the period\n");
        return 2;
    }
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    std::vector<Probe> probes;
    if (pinned) {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        sched_getaffinity(0, sizeof allowed, &allowed);
        for (int c = 0; c < CPU_SETSIZE; ++c) {
            if (!CPU_ISSET(c, &allowed)) continue;
            probes.emplace_back();
            probes.back().cpu = c;
        }
    }
    if (probes.empty()) probes.emplace_back();
    const std::size_t pauses = probes.size();
    for (std::size_t i = 0; i < pauses; ++i) {
        probes[i].period = period;
        probes[i].margin = margin;
        probes[i].phase_ns = period * static_cast<std::int64_t>(i) / static_cast<std::int64_t>(pauses);
        probes[i].beat = beat;
    }
    const std::int64_t start = now_ns() + 20'000'000;
    const std::int64_t end = seconds > 0 ? start + static_cast<std::int64_t>(seconds * 1e9) : 0;
    std::vector<std::thread> threads;
    for (Probe& p : probes) {
        threads.emplace_back([&p, start, end, realtime] {
            run_probe(p, start, end, realtime);
        });
    }
    std::fprintf(stdout, "hiccup_probe: %zu thread(s), ready\n", probes.size());
    std::fflush(stdout);
    for (std::thread& t : threads) t.join();

    FILE* f = std::fopen(out, "w");
    if (!f) {
        std::perror(out);
        return 1;
    }
    std::fprintf(f, "# hiccup_probe period_us=%lld margin_us=%lld threads=%zu started_ns=%lld ended_ns=%lld\n",
                 static_cast<long long>(period / 1000), static_cast<long long>(margin / 1000), probes.size(),
                 static_cast<long long>(start), static_cast<long long>(now_ns()));
    for (std::size_t i = 0; i < probes.size(); ++i) {
        const Probe& p = probes[i];
        std::fprintf(f,
                     "thread %zu cpu %d policy %s beat_ns %lld waits %ld over_1ms %ld "
                     "over_10ms %ld worst_ns %lld late_sum_ns %lld skipped %ld unkept %ld beats %ld beats_over_1ms %ld\n",
                     i, p.cpu, p.policy == "SCHED_OTHER" ? "SCHED_OTHER" : "SCHED_FIFO_1",
                     static_cast<long long>(p.beat), p.waits, p.over_1ms,
                     p.over_10ms, static_cast<long long>(p.worst), static_cast<long long>(p.late_sum), p.skipped,
                     p.unkept, p.beats, p.beats_over_1ms);
        std::printf("hiccup_probe thread %zu (cpu %d, %s): %ld waits, %ld > 1 ms late, %ld > 10 ms, worst %.2f ms; "
                    "%ld beats, %ld > 1 ms late\n",
                    i, p.cpu, p.policy.c_str(), p.waits, p.over_1ms, p.over_10ms, static_cast<double>(p.worst) / 1e6,
                    p.beats, p.beats_over_1ms);
    }
    for (std::size_t i = 0; i < probes.size(); ++i) {
        for (const Late& l : probes[i].late) {
            std::fprintf(f, "%s %zu %lld %lld %lld %lld %lld %d\n", l.beat ? "beat" : "late", i,
                         static_cast<long long>(l.deadline),
                         static_cast<long long>(l.late), static_cast<long long>(l.wake_late),
                         static_cast<long long>(l.run), static_cast<long long>(l.rq_wait), l.cpu);
        }
    }
    std::fclose(f);
    return 0;
}
