#!/usr/bin/python3
"""CPU and memory cost of running processes over a time window, from /proc.

    proc_cost.py SECONDS LABEL=PID [LABEL=PID ...]
    proc_cost.py --table FILE TITLE      (a measurement's table, Markdown)

For each process and each of its threads, over the window: the CPU it
used as % of one core and its wake-ups per second, the figures every idle
table of the bench shows, computed here alone:
  cpu_pct       run time from /proc/PID/task/TID/schedstat (its first field,
                nanoseconds: the kernel's own account of time on a CPU); the
                whole process is the sum over its threads, those born inside
                the window counted from their start. Only where the kernel
                has no schedstat, clock ticks (/proc/.../stat utime + stime;
                one tick in 20 s is already 0.05 %), and cpu_from says so.
  wakeups_per_s voluntary + involuntary context switches (/proc/.../status):
                each is a time the thread left the CPU and had to be run
                again. A thread that sleeps 1 ms per pass has ~1000.
Also user and system CPU in ticks (threads that ended included), and the
resident memory at the end (VmRSS) and at its peak (VmHWM). Threads that
ended inside the window are missing from the schedstat sum: their number
is given (threads_ended_in_window). Prints one JSON object on stdout.
"""
import json
import os
import sys
import time

TICK = os.sysconf("SC_CLK_TCK")


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


def stat_fields(text):
    # The command name is in parentheses and may hold spaces.
    rest = text[text.rindex(")") + 2:].split()
    # rest[0] is field 3 (state); utime/stime are fields 14/15.
    return {"utime": int(rest[11]), "stime": int(rest[12])}


def status_fields(text):
    out = {}
    for line in text.splitlines():
        key, _, value = line.partition(":")
        out[key] = value.strip()
    return out


def snapshot(base):
    stat = read(base + "/stat")
    sched = read(base + "/schedstat")
    status = read(base + "/status")
    if stat is None or status is None:
        return None
    st = status_fields(status)
    snap = stat_fields(stat)
    snap["run_ns"] = int(sched.split()[0]) if sched else None
    snap["vol"] = int(st.get("voluntary_ctxt_switches", "0"))
    snap["nonvol"] = int(st.get("nonvoluntary_ctxt_switches", "0"))
    snap["comm"] = (read(base + "/comm") or "?").strip()
    snap["hwm_kb"] = int(st.get("VmHWM", "0 kB").split()[0]) if "VmHWM" in st else None
    snap["rss_kb"] = int(st.get("VmRSS", "0 kB").split()[0]) if "VmRSS" in st else None
    return snap


def take(pid):
    base = f"/proc/{pid}"
    proc = snapshot(base)
    threads = {}
    try:
        tids = os.listdir(base + "/task")
    except OSError:
        tids = []
    for tid in tids:
        s = snapshot(f"{base}/task/{tid}")
        if s:
            threads[int(tid)] = s
    return proc, threads


def pct_of_core(before, after, seconds):
    ticks = (after["utime"] - before["utime"]) + (after["stime"] - before["stime"])
    out = {
        "user_pct": 100.0 * (after["utime"] - before["utime"]) / TICK / seconds,
        "sys_pct": 100.0 * (after["stime"] - before["stime"]) / TICK / seconds,
        "ticks_pct": 100.0 * ticks / TICK / seconds,
    }
    if before["run_ns"] is not None and after["run_ns"] is not None:
        out["run_pct"] = 100.0 * (after["run_ns"] - before["run_ns"]) / 1e9 / seconds
    out["vol_per_s"] = (after["vol"] - before["vol"]) / seconds
    out["nonvol_per_s"] = (after["nonvol"] - before["nonvol"]) / seconds
    out["wakeups_per_s"] = out["vol_per_s"] + out["nonvol_per_s"]
    out["cpu_from"] = "schedstat" if "run_pct" in out else "ticks"
    out["cpu_pct"] = out.get("run_pct", out["ticks_pct"])
    return out


NOTHING = {"utime": 0, "stime": 0, "run_ns": 0, "vol": 0, "nonvol": 0}


def print_table(data, title):
    """Per process, its threads that woke or ran (the others in one line),
    then the whole process: wake-ups (voluntary + preempted) per second and
    CPU as % of one core (run time where schedstat has it, else ticks)."""
    print(f"\n{title} ({data['window_s']} s, load {' '.join(data['loadavg'])})")
    print("| process | thread | wake-ups/s | of them preempted/s | CPU % of a core |")
    print("|---|---|---|---|---|")
    for label, proc in data["processes"].items():
        if "error" in proc:
            print(f"| {label} | {proc['error']} | | | |")
            continue
        quiet = 0
        for t in proc["threads"]:
            wakes, cpu = t["wakeups_per_s"], t["cpu_pct"]
            if wakes == 0 and cpu < 0.0005:
                quiet += 1  # asleep the whole time
                continue
            name = "GUI (main)" if label == "hoopwright" and t["tid"] == proc["pid"] else t["comm"]
            print(f"| {label} | {name} | {wakes:.1f} | {t['nonvol_per_s']:.1f} | {cpu:.3f} |")
        if quiet:
            print(f"| {label} | {quiet} others, asleep throughout | 0.0 | 0.0 | 0.000 |")
        print(f"| {label} | **all** | **{proc['wakeups_per_s']:.1f}** | {proc['nonvol_per_s']:.1f} | "
              f"**{proc['cpu_pct']:.3f}** |")


def main():
    if sys.argv[1] == "--table":
        with open(sys.argv[2]) as f:
            print_table(json.load(f), sys.argv[3])
        return
    seconds = float(sys.argv[1])
    targets = [a.split("=", 1) for a in sys.argv[2:]]
    start = {label: take(pid) for label, pid in targets}
    t0 = time.monotonic()
    time.sleep(seconds)
    end = {label: take(pid) for label, pid in targets}
    window = time.monotonic() - t0
    result = {"window_s": round(window, 3), "loadavg": read("/proc/loadavg").split()[:3], "processes": {}}
    for label, pid in targets:
        (p0, t0s), (p1, t1s) = start[label], end[label]
        if p0 is None or p1 is None:
            result["processes"][label] = {"pid": int(pid), "error": "process gone"}
            continue
        entry = {"pid": int(pid), "comm": p1["comm"], "vm_hwm_kb": p1["hwm_kb"], "vm_rss_kb": p1["rss_kb"]}
        entry.update(pct_of_core(p0, p1, window))
        threads = []
        for tid, a in sorted(t1s.items()):
            # One born inside the window (a release watcher, say) counts
            # from its start.
            b = t0s.get(tid) or dict(NOTHING, run_ns=0 if a["run_ns"] is not None else None)
            row = {"tid": tid, "comm": a["comm"], "born_in_window": tid not in t0s}
            row.update(pct_of_core(b, a, window))
            threads.append(row)
        entry["threads"] = threads
        # /proc/PID/schedstat and the switch counts of /proc/PID/status are
        # the main thread's only: the process's are the sums over threads.
        if threads and all("run_pct" in t for t in threads):
            entry["run_pct"] = sum(t["run_pct"] for t in threads)
            entry["cpu_from"] = "schedstat"
            entry["cpu_pct"] = entry["run_pct"]
        else:
            entry.pop("run_pct", None)
            entry["cpu_from"] = "ticks"
            entry["cpu_pct"] = entry["ticks_pct"]
        entry["vol_per_s"] = sum(t["vol_per_s"] for t in threads)
        entry["nonvol_per_s"] = sum(t["nonvol_per_s"] for t in threads)
        entry["wakeups_per_s"] = entry["vol_per_s"] + entry["nonvol_per_s"]
        entry["threads_started_in_window"] = len(set(t1s) - set(t0s))
        entry["threads_ended_in_window"] = len(set(t0s) - set(t1s))
        result["processes"][label] = entry
    json.dump(result, sys.stdout, indent=1)
    print()


if __name__ == "__main__":
    main()
