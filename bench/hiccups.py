"""The hiccup probe's record (hiccup_probe.cpp), and slow waits matched to
the machine's stalls it saw. Used by analyze.py and the pause study (studies/pause/).

A probe wait that ends late was held off from its wake-up target (its
deadline less the margin) to its end; a stall covers at least that stretch
(it may have begun earlier, while the probe slept). Between its waits each
probe thread sleeps in 1 ms beats; a late beat is such a stretch too, so a
stall of a CPU longer than ~1 ms is seen whenever it comes. The kernel's account of
the wait (schedstat) tells what held it: its run-queue wait covers the
lateness when this kernel ran something else on that CPU (a thread of equal
or higher priority: one free to move, as the program's are, would have
taken the other CPU); the timer woke it late with nothing queued, or its
spin's run time grew, when the CPU itself was not run (the host's doing).
A stall of the machine is one of the latter on any CPU (a sleeping thread's
timer waits for its own CPU), or one of the former seen on every CPU at
once. A late wait of ours, from its nominal end to its real one, is "at a
machine stall" when it overlaps such a stretch of a probe wait more than
STALL_MS late: the machine held a thread of the same priority off then.
"""
import sys

STALL_MS = 1.0
# The clocks are the same (CLOCK_MONOTONIC); this only absorbs the probe's
# and the stamps' own reading error.
TOLERANCE_NS = 200_000


def load(path):
    """{"period_ns", "margin_ns", "started_ns", "ended_ns", "threads": [..],
    "late": [(thread, deadline, late, wake_late, run, rq_wait, cpu), ...],
    "beats": [the same, for the late beats: deadline = the beat]} (ns), or
    None when there is no record."""
    try:
        f = open(path)
    except OSError:
        return None
    with f:
        head = f.readline().split()
        if len(head) < 2 or head[1] != "hiccup_probe":
            return None
        fields = dict(p.split("=") for p in head[2:])
        out = {"period_ns": int(fields["period_us"]) * 1000, "margin_ns": int(fields["margin_us"]) * 1000,
               "started_ns": int(fields["started_ns"]), "ended_ns": int(fields["ended_ns"]),
               "threads": [], "late": [], "beats": []}
        for line in f:
            parts = line.split()
            if not parts:
                continue
            if parts[0] == "thread":
                t = {"cpu": int(parts[3]), "policy": {"SCHED_FIFO_1": "SCHED_FIFO 1"}.get(parts[5], parts[5])}
                for key, value in zip(parts[6::2], parts[7::2]):
                    t[key] = int(value)
                out["threads"].append(t)
            elif parts[0] in ("late", "beat"):
                out["late" if parts[0] == "late" else "beats"].append(tuple(int(v) for v in parts[1:8]))
    out["late"].sort(key=lambda l: l[1])
    out["beats"].sort(key=lambda l: l[1])
    return out


KINDS = {"kernel": "kept off by this kernel", "timer": "woken late, nothing queued (the CPU not run)",
         "spin": "the spin cut (the CPU not run)"}


def kind(late_ns, wake_late, rq_wait):
    if rq_wait >= 0.5 * late_ns:
        return "kernel"
    return "timer" if wake_late >= 0.5 * late_ns else "spin"


def all_stalls(probe, over_ms=STALL_MS):
    """The stretches the probe's threads were held off, for waits and beats
    more than over_ms late: [(start ns, end ns, thread, late ns, kind)], by
    start."""
    out = []
    for records, margin in ((probe["late"], probe["margin_ns"]), (probe.get("beats", []), 0)):
        for thread, deadline, late, wake_late, _run, rq_wait, _cpu in records:
            if late > over_ms * 1e6:
                out.append((deadline - margin, deadline + late, thread, late, kind(late, wake_late, rq_wait)))
    out.sort()
    return out


def on_every_cpu(stretch, stretches, threads):
    s, e, thread = stretch[:3]
    return len({t for s2, e2, t, *_ in stretches if t != thread and s2 <= e and e2 >= s}) == threads - 1


def stalls(probe, over_ms=STALL_MS):
    """The machine's stalls among all_stalls (see above)."""
    every = all_stalls(probe, over_ms)
    threads = len(probe["threads"])
    return [st for st in every if st[4] != "kernel" or (threads > 1 and on_every_cpu(st, every, threads))]


def at_stall(start_ns, end_ns, stretches):
    """Whether [start, end] overlaps a stall stretch."""
    lo, hi = min(start_ns, end_ns) - TOLERANCE_NS, max(start_ns, end_ns) + TOLERANCE_NS
    return any(s <= hi and e >= lo for s, e, *_ in stretches)


def summary(probe, start_ns=None, end_ns=None):
    """Per thread and together, for the probe's waits whose deadline lies in
    [start, end] (the whole record when not given): waits (estimated from
    the period inside a window), over 1 ms, over 10 ms, worst (ms), the
    share of the time spent stalled (sum of the lateness over 1 ms ÷ the
    window), how many stalls over 1 ms were seen on every CPU at once, and
    where the time went (the kernel's own view of each stalled wait)."""
    lo = probe["started_ns"] if start_ns is None else start_ns
    hi = probe["ended_ns"] if end_ns is None else end_ns
    window = max(hi - lo, 1)
    late = [l for l in probe["late"] if lo <= l[1] <= hi]
    beats = [l for l in probe.get("beats", []) if lo <= l[1] <= hi]
    per = []
    for i, t in enumerate(probe["threads"]):
        mine = [l for l in late if l[0] == i]
        over1 = [l for l in mine if l[2] > 1e6]
        per.append({"cpu": t["cpu"], "policy": t["policy"],
                    "waits": t["waits"] if start_ns is None else int(window // probe["period_ns"]),
                    "over_1ms": len(over1), "over_10ms": sum(1 for l in mine if l[2] > 10e6),
                    "worst_ms": max((l[2] for l in mine), default=0) / 1e6,
                    "stalled_share": sum(l[2] for l in over1) / window,
                    "beats_over_1ms": sum(1 for l in beats if l[0] == i and l[2] > 1e6),
                    "beats_machine": sum(1 for l in beats if l[0] == i and l[2] > 1e6
                                         and kind(l[2], l[3], l[5]) != "kernel")})
    waits_only = {**probe, "late": late, "beats": []}
    every = all_stalls(waits_only)
    threads = len(probe["threads"])
    everywhere = sum(1 for st in every if threads > 1 and on_every_cpu(st, every, threads))
    kinds = {name: sum(1 for st in every if st[4] == k) for k, name in KINDS.items()}
    return {"machine": len(stalls(waits_only)), "threads": per, "over_1ms": sum(p["over_1ms"] for p in per),
            "over_10ms": sum(p["over_10ms"] for p in per), "worst_ms": max((p["worst_ms"] for p in per), default=0),
            "waits": sum(p["waits"] for p in per), "everywhere": everywhere, "kinds": kinds,
            "stalled_share": max((p["stalled_share"] for p in per), default=0), "window_s": window / 1e9}


def describe(s):
    """One line of text for a summary()."""
    cpus = "; ".join(f"CPU {t['cpu']} ({t['policy']}): {t['over_1ms']} / {t['over_10ms']}, worst "
                     f"{t['worst_ms']:.1f} ms, {100 * t['stalled_share']:.2f} % of the time stalled"
                     for t in s["threads"])
    beats = "; ".join(f"CPU {t['cpu']} {t['beats_over_1ms']} ({t['beats_machine']} the machine's)"
                      for t in s["threads"])
    kinds = ", ".join(f"{k} {v}" for k, v in s["kinds"].items())
    shared = (f"; stalls seen on every CPU at once: {s['everywhere']} of {s['over_1ms']}"
              if len(s["threads"]) > 1 else "")
    return (f"{s['waits']} waits over {s['window_s']:.0f} s, > 1 ms / > 10 ms late: {s['over_1ms']} / "
            f"{s['over_10ms']}, worst {s['worst_ms']:.1f} ms ({cpus}){shared}; what held them, by the kernel's "
            f"own account of each (schedstat): {kinds}; stalls of the machine: {s['machine']}. Between the waits, "
            f"1 ms beats more than 1 ms late: {beats}")


if __name__ == "__main__":
    # hiccups.py PROBE_FILE [LATE_FILE]: the probe's summary; with a file of
    # "<name> <start ns> <end ns>" slow waits, how many of each name were at a
    # stall the probe saw.
    record = load(sys.argv[1])
    if record is None:
        sys.exit(f"hiccups.py: no probe record in {sys.argv[1]}")
    print(describe(summary(record)))
    if len(sys.argv) > 2:
        stretches = stalls(record)
        counts = {}
        with open(sys.argv[2]) as f:
            for line in f:
                name, start, end = line.rsplit(None, 2)
                total, matched = counts.get(name, (0, 0))
                counts[name] = (total + 1, matched + at_stall(int(start), int(end), stretches))
        for name, (total, matched) in counts.items():
            print(f"{name}: {total} slow, {matched} at a stall the probe saw, {total - matched} not")
