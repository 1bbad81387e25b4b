#!/usr/bin/python3
"""Turns one pass of a bench run into CSVs, a markdown table and a plot,
and the passes of a run into one page.

    analyze.py WORK_DIR OUT_DIR STAMP LOAD PEER_PRESS_CMD PEER_RELEASE_CMD
    analyze.py --combine OUT_DIR STAMP LOAD...

WORK_DIR holds stamps/ (send_stamp.c: when each tool's key events left
it), events.txt (key_recorder: when the X server handed them out),
probe.txt (recorder_probe), phases.txt ("<name> <monotonic ns>" marks),
meta.txt, cost-*.json (proc_cost.py), smaps.txt, wine.keys, the
program's own timing records (own-record.txt, wine.keys.own) and the hiccup
probe's record of the machine's own stalls (hiccups.txt). Writes
OUT_DIR/runs/STAMP-LOAD-timing-sent.csv (from the send stamps),
OUT_DIR/runs/STAMP-LOAD-timing.csv (from the receipt times),
OUT_DIR/runs/STAMP-LOAD-cost.csv, OUT_DIR/runs/STAMP-LOAD.md (the own
record beside the recorders' included) and OUT_DIR/latest-LOAD.png; --combine joins the passes' pages into
OUT_DIR/runs/STAMP.md and OUT_DIR/latest.md.
"""
import csv
import json
import os
import shutil
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import hiccups  # noqa: E402  (beside this script)

NOMINAL_MS = 50.0
TOOLS = [("ours", "hoopwright"), ("wine", "hoopwright.exe (Wine)"), ("xbindkeys", "xbindkeys + xdotool"),
         ("xdotool", "xdotool chain")]
# Virtual-key codes in the Wine hook log, by the X key names used here.
WINE_KEYS = {82: "r", 16: "Shift_L", 90: "z", 88: "x", 13: "Return"}
METRICS = [
    ("detection", "detection latency (R down → Shift down)"),
    ("detection_part", "its part after the recorder's receipt of R (R received → Shift down)"),
    ("tap", "tap length (Z down → Z up), nominal 50"),
    ("gap", "gap (Z up → X down), nominal 50"),
    ("release", "release latency (R up → X up)"),
    ("boost_up", "boost-to-shortcut-up latency (R up → Shift up)"),
]
# Targets, as (metric, statistic, limit ms): the Linux program, and the
# Windows program under Wine.
TARGETS = [
    ("tap", "abs_err_p99", 0.3),
    ("gap", "abs_err_p99", 0.3),
    ("detection_part", "p99", 0.3),
    ("release", "p99", 10.5),
]
# At rest, in every window state: the whole process's wake-ups per second
# and its share of a core (%, schedstat run time).
IDLE_TARGETS = (1, 0.02)
# A press is off its nominal timing by more than these (ms): tap and gap
# against 50 ms, detection against 0, release against the release watcher's
# 10 ms poll.
OFF_MS = (1.0, 10.0)
RELEASE_NOMINAL_MS = 10.0
WINE_TARGETS = [
    ("tap", "abs_err_p99", 1.0),
    ("gap", "abs_err_p99", 1.0),
    ("release", "p99", 15.0),
]
LOAD_NAMES = {
    "quiet": "quiet machine",
    "cpu2": "beside a two-core CPU load (stress-ng --cpu 2)",
    "awake": "cores kept awake by two SCHED_IDLE workers (stress-ng --cpu 2 --sched idle)",
}
# Mappings of the software GL renderer (Mesa llvmpipe and its LLVM), which a
# real GPU driver replaces.
GL_RENDERER = ("libLLVM", "swrast_dri", "libgallium", "kms_swrast", "libglapi", "libGLX_mesa")


def load_events(path):
    """key_recorder's events as (ns, down, name), on the server's timeline.

    The receipt time R (monotonic, ns) is late whenever the X server is slow
    to hand the recorded data out. The server's own event time S is the
    monotonic clock in whole ms, taken when it processed the event, so the
    event happened in [S, S + 1 ms) and R is never before it: the time used
    is min(R, S + 1 ms), exact to the receipt latency (~0.1 ms) when R is
    prompt and within 1 ms when it is not."""
    events = []
    late = 0
    with open(path) as f:
        for line in f:
            ns, server_ms, kind, _code, name = line.split()
            receipt = int(ns)
            receipt_ms = receipt // 1_000_000
            server_full_ms = receipt_ms - ((receipt_ms - int(server_ms)) % (1 << 32))
            bound = (server_full_ms + 1) * 1_000_000
            if receipt > bound + 500_000:
                late += 1
            events.append((min(receipt, bound), kind == "d", name))
    events.sort(key=lambda e: e[0])
    return events, late


def load_stamps(folder, names):
    """The send stamps of every preloaded process, as (ns, down, name) on
    one monotonic timeline, and each kept stamp's (ns, bound ms, process).

    A stamp is the write that carried the event: it left between "before"
    and "after", within the bound (after − before). The time used is
    "before": the bytes are queued early in the call, and a long bound is
    mostly the writer preempted on its way out by the X server it just woke
    (the recorder then often receives the event before the write returns).
    As the recorder does, only changes of a key's state are kept (xdotool
    sends Shift's press twice, and xbindkeys' two release bindings both
    release it), in the order the writes began."""
    raw, unsent, dropped = [], 0, 0
    for file in sorted(os.listdir(folder)):
        process = file.rsplit("-", 1)[0]
        with open(os.path.join(folder, file)) as f:
            for line in f:
                if line.startswith("# dropped"):
                    dropped += int(line.split()[2])
                    continue
                _pid, code, kind, before, after = line.split()
                if int(after) == 0:
                    unsent += 1
                    continue
                raw.append((int(before), int(after), int(code), kind == "d", process))
    raw.sort(key=lambda r: (r[0], r[1]))
    down = {}
    events, bounds = [], []
    for before, after, code, is_down, process in raw:
        if down.get(code, False) == is_down:
            continue
        down[code] = is_down
        events.append((before, is_down, names.get(code, f"keycode{code}")))
        bounds.append((before, (after - before) / 1e6, process))
    return events, bounds, {"unsent": unsent, "dropped": dropped, "raw": raw}


def keycode_names(path):
    """Keycode → key name, as the recorder wrote them."""
    names = {}
    with open(path) as f:
        for line in f:
            fields = line.split()
            names[int(fields[3])] = fields[4]
    return names


def stamps_against_receipts(sent, received):
    """The send stamps against the recorder's receipts of the same events:
    whether both saw the same key changes in the same order, and how long
    after its send stamp each event was received (ms)."""
    a = [(n, d) for _, d, n in sent]
    b = [(n, d) for _, d, n in received]
    out = {"sent": len(a), "received": len(b), "same_counts": sorted(a) == sorted(b), "same_order": a == b}
    if a == b:
        out["offset"] = stats([(r[0] - s[0]) / 1e6 for s, r in zip(sent, received)])
    else:
        out["first_difference"] = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
    return out


def probe_stamps_inside(raw, sends):
    """The library's stamps of the recorder check's probe against the probe's
    own times around each send: each must lie inside them."""
    mine = [(b, a) for b, a, _c, _d, process in raw if process.startswith("bench_recorder")]
    if len(mine) != len(sends):
        return f"{len(mine)} stamps for {len(sends)} probe sends"
    inside = sum(1 for (b, a), s in zip(mine, sends) if s[0] <= b and a <= s[1])
    return f"{inside} of {len(sends)} inside the probe's own times"


def load_wine_events(path):
    """The hook recorder's log: "<ms> <down|up> vk=<n> scan=.. flags=..";
    Shift reported as vk 16, the Enter tap of the start-up left out."""
    events = []
    with open(path, encoding="ascii", errors="replace") as f:
        for line in f:
            parts = line.split()
            if len(parts) < 3 or not parts[2].startswith("vk="):
                continue
            name = WINE_KEYS.get(int(parts[2][3:]), "vk" + parts[2][3:])
            if name != "Return":
                events.append((int(float(parts[0]) * 1e6), parts[1] == "down", name))
    return events


def wine_recorder_error(keys_path, driver_path):
    """The hook recorder against the Wine driver's own stamps of its
    SendInput calls (QueryPerformanceCounter before and after each, the
    counter the recorder reads too), in ms: how long after the call began
    each R event was timed (offset), how far each press-to-release interval
    it reports is from the one between the calls' starts (interval error),
    how many hook times fall inside their call (Wine runs the hook before
    SendInput returns), and the calls' own length. The first press is kept
    apart: a thread's first event under Wine waits 15-25 ms before even the
    hook sees it, which is Wine's, not the recorder's."""
    launch = None
    hook = []
    with open(keys_path, encoding="ascii", errors="replace") as f:
        for line in f:
            parts = line.split()
            if parts and parts[0] == "launched" and len(parts) == 3:
                fields = dict(p.split("=") for p in parts[1:])
                launch = int(fields["qpc"]) * 1000.0 / int(fields["freq"])
            elif len(parts) >= 3 and parts[2] == "vk=82":
                hook.append((float(parts[0]), parts[1] == "down"))
    sends = []
    with open(driver_path) as f:
        frequency = int(f.readline().split()[1])
        for line in f:
            before, after, kind = line.split()
            sends.append((int(before) * 1000.0 / frequency, int(after) * 1000.0 / frequency, kind == "d"))
    if launch is None:
        return None, "the recorder's log has no launch counter"
    if len(hook) != len(sends) or any(h[1] != s[2] for h, s in zip(hook, sends)):
        return None, f"{len(hook)} R events recorded for {len(sends)} sent"
    offsets = [launch + h[0] - s[0] for h, s in zip(hook, sends)]
    intervals = [abs((hook[i + 1][0] - hook[i][0]) - (sends[i + 1][0] - sends[i][0]))
                 for i in range(2, len(sends) - 1, 2)]
    # The log's microsecond rounding may put a hook time just outside.
    inside = sum(1 for h, s in zip(hook, sends) if s[0] - 0.001 <= launch + h[0] <= s[1] + 0.001)
    return {"offset": stats(offsets[2:]), "interval": stats(intervals), "inside": inside, "n": len(sends),
            "first_offset": offsets[0], "bound": stats([s[1] - s[0] for s in sends[2:]])}, ""


def load_wine_stamps(program_path, driver_path):
    """The stamps of hoopwright.exe's key events (taken by the bench's DLL,
    bench/wine_send_stamp.cpp) and the Wine key driver's of its R presses, as (ns, down, name)
    on the counter's timeline, timed at the call's start; and each call's
    length (after − before, ms). Under Wine the call lasts until the hook
    recorder has seen the event, and a thread's first event waits 15-25 ms
    inside it."""
    events, lengths = [], []
    for path, fixed_vk in ((program_path, None), (driver_path, 82)):
        with open(path) as f:
            frequency = int(f.readline().split()[1])
            for line in f:
                if line.startswith("#"):
                    continue
                fields = line.split()
                vk = fixed_vk if fixed_vk is not None else int(fields[2])
                name = WINE_KEYS.get(vk, f"vk{vk}")
                if name == "Return":
                    continue
                before, after = int(fields[0]), int(fields[1])
                events.append((before * 1_000_000_000 // frequency, fields[-1] == "d", name))
                if fixed_vk is None:
                    lengths.append((after - before) * 1000.0 / frequency)
    events.sort(key=lambda e: e[0])
    return events, stats(lengths)


def load_own_record(path):
    """The program's own timing record (HOOPWRIGHT_TIMING_RECORD, written at
    exit): one dict per dunk, times in ms (None where not measured), the
    boost key's send time in ns on the program's clock."""
    dunks = []
    with open(path) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            number, boost, *figures = (int(v) for v in line.split())
            d = {"number": number, "boost_sent_ns": boost}
            for key, value in zip(("detection", "since_up", "tap", "gap", "release"), figures):
                d[key] = None if value < 0 else value / 1e6
            d["bound"] = None if d["detection"] is None or d["since_up"] is None else d["detection"] + d["since_up"]
            dunks.append(d)
    return dunks


def match_own(own, rows, offset_ns=0, within_ms=100.0):
    """Pairs each dunk of the own record with the recorder's row of the same
    press: the row whose Shift down is nearest the dunk's boost send time
    (on the same clock, after adding offset_ns to the row's), within
    within_ms (presses are hundreds of ms apart; under Wine a recorder may
    see the event tens of ms after the send began). Returns [(dunk, row)]
    and the number left unpaired."""
    timed = [(r["shift_down_ns"] + offset_ns, r) for r in rows if r.get("shift_down_ns") is not None]
    pairs, unpaired = [], 0
    for d in own:
        best = min(timed, key=lambda tr: abs(tr[0] - d["boost_sent_ns"]), default=None)
        if best is None or abs(best[0] - d["boost_sent_ns"]) > within_ms * 1e6:
            unpaired += 1
        else:
            pairs.append((d, best[1]))
    return pairs, unpaired


def own_against(pairs):
    """The own figures beside the recorder's for the same presses, per
    measure: both sets' stats and the per-press difference own − recorder
    (its p50 and the p99 and max of its size), in ms. Detection is set
    beside the recorder's whole detection (the driver's R send → Shift
    send), which the own figure leaves out the way in of, and beside its
    part after the recorder's receipt of R ("detection_part"): where the
    program counts from its own receipt (Linux), own − recorder there is how
    much later R reached the program than the recorder. Its bound
    (detection + the time since the last pass that saw R up) is counted
    against the whole detection too."""
    out = {}
    for measure, own_key, row_key in (("detection", "detection", "detection_ms"),
                                      ("detection_part", "detection", "detection_part_ms"),
                                      ("tap", "tap", "tap_ms"), ("gap", "gap", "gap_ms"),
                                      ("release", "release", "release_ms")):
        both = [(d[own_key], r.get(row_key)) for d, r in pairs
                if d[own_key] is not None and r.get(row_key) is not None]
        diff = [a - b for a, b in both]
        entry = {"own": stats([a for a, _ in both]), "recorder": stats([b for _, b in both]), "n": len(both)}
        if measure == "detection_part":
            entry["lag"] = stats([b - a for a, b in both])  # R reached the program after the recorder
        if diff:
            size = np.abs(np.array(diff))
            entry["diff"] = {"p50": float(np.percentile(diff, 50)), "abs_p99": float(np.percentile(size, 99)),
                             "abs_max": float(size.max())}
        out[measure] = entry
    bounds = [(d["bound"], r["detection_ms"]) for d, r in pairs
              if d["bound"] is not None and r["detection_ms"] is not None]
    out["bound"] = {"own": stats([a for a, _ in bounds]), "n": len(bounds),
                    "covers": sum(1 for a, b in bounds if a >= b)}
    return out


def wine_launch_ns(keys_path):
    """The hook recorder's start on the counter's clock, ns: its event times
    are counted from it."""
    with open(keys_path, encoding="ascii", errors="replace") as f:
        for line in f:
            parts = line.split()
            if parts and parts[0] == "launched" and len(parts) == 3:
                fields = dict(p.split("=") for p in parts[1:])
                return int(fields["qpc"]) * 1_000_000_000 // int(fields["freq"])
    return None


def own_section(comparisons):
    """The markdown lines of the own record beside the recorders'."""
    if not comparisons:
        return []
    lines = ["#### The program's own timing record beside the recorders'", "",
             "The program keeps its own figures of its last 100 dunks (the options popup shows them); the bench "
             "has it write them at exit (HOOPWRIGHT_TIMING_RECORD) and pairs each dunk with the recorder's row "
             "of the same press (its Shift down nearest the program's own stamp of the boost send, within 100 ms; "
             "the same clock: CLOCK_MONOTONIC, QueryPerformanceCounter under Wine). Own detection: the program's "
             "receipt of R (Linux: its X listener's; Windows, polled: the pass that saw R down) → Shift sent; its "
             "bound adds the time since the last pass that saw R up. Own release: the pass that saw R up → X up "
             "sent. The recorder's detection and release start at R's send, so they also hold the way in to the "
             "program; its detection part starts at the recorder's own receipt of R, so own − recorder there is "
             "how much later R reached the program than the recorder (the X server's hand-out and the listener's "
             "wake-up), the one part of the detection outside the program's code. Tap and gap are send to send "
             "in both.", "",
             "| program, against | dunks paired | measure | own p50 / p99 / max | recorder p50 / p99 / max "
             "| own − recorder: p50 / \|·\| p99 / \|·\| max |",
             "|---|---|---|---|---|---|"]
    for label, against, result, unpaired, total in comparisons:
        paired = f"{total - unpaired} of {total}"
        for measure in ("detection", "detection_part", "tap", "gap", "release"):
            e = result[measure]
            if measure == "detection_part" and not e["n"]:
                continue
            d = e.get("diff")
            diff = "—" if d is None else f"{d['p50']:+.3f} / {d['abs_p99']:.3f} / {d['abs_max']:.3f}"
            name = "detection, against its part after the recorder's receipt of R" if measure == "detection_part" \
                else measure
            lines.append(f"| {label}, {against} | {paired} | {name} | {fmt3(e['own'])} | {fmt3(e['recorder'])} "
                         f"| {diff} |")
        b = result["bound"]
        lines.append(f"| {label}, {against} | {paired} | detection bound (own) | {fmt3(b['own'])} | — | "
                     f"bound ≥ recorder's detection in {b['covers']} of {b['n']} |")
    lines.append("")
    for label, against, result, _, _ in comparisons:
        e = result["detection_part"]
        if label != "hoopwright" or against != "send stamps" or not e["n"]:
            continue
        own_p99 = e["own"]["p99"]
        lines += [f"The detection part after the recorder's receipt of R (p99 {e['recorder']['p99']:.2f} ms), "
                  f"split at the program's own receipt of R: the program's code (its receipt → Shift sent) "
                  f"{fmt3(e['own'])} ms, against the target of p99 ≤ 0.3 ms: "
                  f"{'met' if own_p99 <= 0.3 else 'MISSED'}; R reaching the program after the recorder "
                  f"(the X server's hand-out to each client and each one's wake-up; where allowed, the recorder "
                  f"and the X server run at SCHED_FIFO 10, above the program's threads at 1, and take a core "
                  f"first) {fmt3(e['lag'])} ms.", ""]
    return lines


def load_probe(path):
    """recorder_probe's sends: (ns before, ns after, down)."""
    sends = []
    with open(path) as f:
        for line in f:
            before, after, kind = line.split()
            sends.append((int(before), int(after), kind == "d"))
    return sends


def recorder_error(events, sends):
    """The recorder against the probe: how long after the send each event
    was timed (offset), and how far each press-to-release interval the
    recorder reports is from the sent one (interval error), both in ms."""
    seen = [(t, d) for t, d, n in events if n == "q"]
    if len(seen) != len(sends) or any(d != s[2] for (t, d), s in zip(seen, sends)):
        return None, f"{len(seen)} events recorded for {len(sends)} sent"
    offsets = [(t - s[1]) / 1e6 for (t, _), s in zip(seen, sends)]
    intervals = []
    for i in range(0, len(sends) - 1, 2):
        recorded = seen[i + 1][0] - seen[i][0]
        sent = sends[i + 1][1] - sends[i][1]
        intervals.append(abs(recorded - sent) / 1e6)
    return {"offset": stats(offsets), "interval": stats(intervals)}, ""


def memory_by_mapping(path):
    """Resident memory by mapping (smaps), grouped: the software GL renderer,
    other shared libraries, the program itself, heap and anonymous memory."""
    groups = {}
    current = None
    with open(path) as f:
        for line in f:
            fields = line.split()
            if fields and "-" in fields[0] and len(fields[0].split("-")) == 2 and ":" not in fields[0]:
                name = fields[5] if len(fields) > 5 else "[anonymous]"
                if any(k in name for k in GL_RENDERER):
                    current = "software GL renderer (Mesa llvmpipe, LLVM)"
                elif name.endswith("/hoopwright"):
                    current = "the program's own code"
                elif name.endswith((".ttc", ".ttf", ".otf")):
                    current = "the GUI font (mapped: the pages read)"
                elif name.startswith("/"):
                    current = "other shared libraries"
                elif name == "[heap]":
                    current = "heap"
                else:
                    current = "anonymous (large allocations, thread stacks, GL buffers)"
            elif fields and fields[0] == "Rss:" and current:
                groups[current] = groups.get(current, 0) + int(fields[1])
    return groups


def load_phases(path):
    marks = {}
    with open(path) as f:
        for line in f:
            name, ns = line.split()
            marks[name] = int(ns)
    return marks


def first(events, name, down, start, end):
    for t, d, n in events:
        if start <= t < end and n == name and d == down:
            return t
    return None


def ms(a, b):
    return None if a is None or b is None else (b - a) / 1e6


def pair_driven(events, tool):
    """One row per shortcut press: the pattern the tool played for it."""
    rows = []
    r_downs = [t for t, d, n in events if n == "r" and d]
    for i, t0 in enumerate(r_downs):
        t2 = r_downs[i + 1] if i + 1 < len(r_downs) else events[-1][0] + 1
        t1 = first(events, "r", False, t0, t2)
        shift_down = first(events, "Shift_L", True, t0, t2)
        z_down = first(events, "z", True, t0, t2)
        z_up = first(events, "z", False, z_down, t2) if z_down else None
        x_down = first(events, "x", True, z_up, t2) if z_up else None
        shift_up = first(events, "Shift_L", False, t1, t2) if t1 else None
        x_up = first(events, "x", False, max(t1, x_down), t2) if t1 and x_down else None
        notes = []
        if t1 is None:
            notes.append("no R up")
        if x_down is not None and t1 is not None and x_down > t1:
            notes.append("X down after R up")
        for label, value in (("Shift down", shift_down), ("Z down", z_down), ("Z up", z_up), ("X down", x_down),
                             ("Shift up", shift_up), ("X up", x_up)):
            if value is None:
                notes.append(f"no {label}")
        window = [n for t, d, n in events if t0 <= t < t2 and n in ("z", "x", "Shift_L")]
        if len(window) != 6:
            notes.append(f"{len(window)} tool events")
        rows.append({
            "tool": tool, "index": i, "t_ms": (t0 - r_downs[0]) / 1e6, "hold_ms": ms(t0, t1),
            "detection_ms": ms(t0, shift_down), "tap_ms": ms(z_down, z_up), "gap_ms": ms(z_up, x_down),
            "release_ms": ms(t1, x_up), "boost_up_ms": ms(t1, shift_up), "notes": "; ".join(notes),
            "detection_part_ms": None, "shift_down_ns": shift_down, "r_down_ns": t0, "r_up_ns": t1,
            "z_down_ns": z_down, "z_up_ns": z_up, "x_down_ns": x_down, "x_up_ns": x_up,
        })
    return rows


def pair_chain(events, tool):
    """One row per plain chain run, which starts at its Shift down."""
    rows = []
    starts = [t for t, d, n in events if n == "Shift_L" and d]
    for i, t0 in enumerate(starts):
        t2 = starts[i + 1] if i + 1 < len(starts) else events[-1][0] + 1
        z_down = first(events, "z", True, t0, t2)
        z_up = first(events, "z", False, z_down, t2) if z_down else None
        x_down = first(events, "x", True, z_up, t2) if z_up else None
        notes = [] if None not in (z_down, z_up, x_down) else ["incomplete"]
        rows.append({
            "tool": tool, "index": i, "t_ms": (t0 - starts[0]) / 1e6, "hold_ms": None, "detection_ms": None,
            "tap_ms": ms(z_down, z_up), "gap_ms": ms(z_up, x_down), "release_ms": None, "boost_up_ms": None,
            "notes": "; ".join(notes), "detection_part_ms": None, "z_down_ns": z_down, "z_up_ns": z_up,
            "x_down_ns": x_down,
        })
    return rows


def add_detection_part(sent_rows, received_rows):
    """Splits each press's detection at the recorder's receipt of R (the X
    server handed R out then; the recorder and the server run at SCHED_FIFO,
    so it is prompt): the part after it, receipt → the tool's Shift send, is
    the tool's own. A sent row is paired with the received row of the same
    tool whose R down follows the sent R down within 50 ms."""
    for tool in ("ours", "xbindkeys"):
        receipts = sorted(r["r_down_ns"] for r in received_rows if r["tool"] == tool and r.get("r_down_ns"))
        for row in sent_rows:
            if row["tool"] != tool or row.get("r_down_ns") is None or row.get("shift_down_ns") is None:
                continue
            after = [t for t in receipts if row["r_down_ns"] <= t <= row["r_down_ns"] + 50_000_000]
            if after:
                row["detection_part_ms"] = (row["shift_down_ns"] - after[0]) / 1e6


# Each measure's nominal end as (start key, nominal ms, end key) of a row:
# late or early by more than a limit when |end − (start + nominal)| exceeds it.
OFF_MEASURES = [
    ("tap", "tap: \\|t − 50\\|", ("z_down_ns", NOMINAL_MS, "z_up_ns")),
    ("gap", "gap: \\|t − 50\\|", ("z_up_ns", NOMINAL_MS, "x_down_ns")),
    ("detection", "detection (R down → Shift down)", ("r_down_ns", 0.0, "shift_down_ns")),
    ("release", f"release beyond the watcher's {RELEASE_NOMINAL_MS:g} ms poll", ("r_up_ns", RELEASE_NOMINAL_MS,
                                                                                  "x_up_ns")),
]


def off_nominal(rows, stretches, clocked=("ours", "xbindkeys", "xdotool")):
    """Per tool and measure: how many presses ended more than each OFF_MS
    limit off their nominal end, and how many of those overlapped a stall
    the hiccup probe saw (None where the probe is missing or the tool's
    times are on another clock: Wine's). Also "press": tap or gap off.
    Returns ({tool: {measure: {"over": [n1, n10], "at_stall": [m1, m10]}}},
    [the slow tap/gap presses of ours not at a stall: (row, measure, off ms)])."""
    out, unexplained = {}, []
    for tool, _ in TOOLS:
        per = {}
        for measure, _title, _spec in OFF_MEASURES + [("press", "", None)]:
            per[measure] = {"n": 0, "over": [0, 0],
                            "at_stall": [0, 0] if stretches is not None and tool in clocked else None}
        for row in (r for r in rows if r["tool"] == tool):
            press = [False, False]
            press_stall = [True, True]  # every measure off was at a stall
            for measure, _title, (start_key, nominal, end_key) in OFF_MEASURES:
                start, end = row.get(start_key), row.get(end_key)
                if start is None or end is None:
                    continue
                per[measure]["n"] += 1
                due = start + nominal * 1e6
                off = (end - due) / 1e6
                if measure in ("detection", "release"):
                    off = max(off, 0.0)  # only lateness counts: sooner is better
                stalled = per[measure]["at_stall"] is not None and hiccups.at_stall(due, end, stretches)
                for i, limit in enumerate(OFF_MS):
                    if abs(off) > limit:
                        per[measure]["over"][i] += 1
                        if stalled:
                            per[measure]["at_stall"][i] += 1
                        if measure in ("tap", "gap"):
                            press[i] = True
                            press_stall[i] = press_stall[i] and stalled
                if tool == "ours" and measure in ("tap", "gap") and abs(off) > OFF_MS[0] and not stalled:
                    unexplained.append((row, measure, off))
            if row.get("z_down_ns") is not None:
                per["press"]["n"] += 1
            for i in range(2):
                if press[i]:
                    per["press"]["over"][i] += 1
                    if per["press"]["at_stall"] is not None and press_stall[i]:
                        per["press"]["at_stall"][i] += 1
        out[tool] = per
    return out, unexplained


def stats(values, nominal=None):
    v = np.array([x for x in values if x is not None], dtype=float)
    if v.size == 0:
        return None
    out = {"n": int(v.size), "p50": float(np.percentile(v, 50)), "p99": float(np.percentile(v, 99)),
           "max": float(v.max()), "min": float(v.min())}
    if nominal is not None:
        err = np.abs(v - nominal)
        out.update({"abs_err_p50": float(np.percentile(err, 50)), "abs_err_p99": float(np.percentile(err, 99)),
                    "abs_err_max": float(err.max())})
    return out


def fmt3(s, keys=("p50", "p99", "max")):
    return "—" if s is None else " / ".join(f"{s[k]:.2f}" for k in keys)


def ratio(peer, ours):
    if peer is None or ours is None or ours <= 0:
        return "—"
    return f"{peer / ours:.1f}×"


def hoopwright_threads(entry):
    """Labels for hoopwright's threads: main (tid == pid), the rest by the
    names the program gives them ("monitor", "x listener") or Mesa's."""
    return [("main (GUI)" if t["tid"] == entry["pid"] else t["comm"], t) for t in entry["threads"]]


def cpu(entry):
    # proc_cost.py's figure: schedstat's run time (ns) where the kernel has
    # it, else clock ticks. (Older records have no cpu_pct.)
    return entry["cpu_pct"] if "cpu_pct" in entry else entry.get("run_pct", entry["ticks_pct"])


def wakeups(entry):
    # proc_cost.py's figure: voluntary + involuntary switches per second.
    return entry["wakeups_per_s"] if "wakeups_per_s" in entry else entry["vol_per_s"] + entry["nonvol_per_s"]


def combine(out, stamp, loads):
    parts = [f"Run {stamp} UTC, in {len(loads)} passes: " + "; ".join(LOAD_NAMES.get(l, l) for l in loads) + ".", ""]
    for load in loads:
        parts.append(f"### {LOAD_NAMES.get(load, load).capitalize()}")
        parts.append("")
        with open(os.path.join(out, "runs", f"{stamp}-{load}.md")) as f:
            parts.append(f.read())
    text = "\n".join(parts)
    with open(os.path.join(out, "runs", f"{stamp}.md"), "w") as f:
        f.write(text)
    shutil.copyfile(os.path.join(out, "runs", f"{stamp}.md"), os.path.join(out, "latest.md"))
    print(f"wrote {os.path.join(out, 'latest.md')}")


def main():
    if sys.argv[1] == "--combine":
        combine(sys.argv[2], sys.argv[3], sys.argv[4:])
        return
    work, out, stamp, load, press_cmd, release_cmd = sys.argv[1:7]
    stamp = f"{stamp}-{load}"
    meta = dict(line.split(" ", 1) for line in open(os.path.join(work, "meta.txt")).read().strip().splitlines())
    meta = {k: v.strip() for k, v in meta.items()}
    events, late = load_events(os.path.join(work, "events.txt"))
    meta["late_receipts"] = f"{late} of {len(events)}"
    marks = load_phases(os.path.join(work, "phases.txt"))
    probe = None
    probe_path = os.path.join(work, "probe.txt")
    if os.path.exists(probe_path) and "probe_start" in marks:
        in_probe = [e for e in events if marks["probe_start"] <= e[0] <= marks["probe_end"] + 100_000_000]
        probe, meta["probe_note"] = recorder_error(in_probe, load_probe(probe_path))
    smaps_path = os.path.join(work, "smaps.txt")
    memory = memory_by_mapping(smaps_path) if os.path.exists(smaps_path) else {}

    def phase(name, timeline):
        return [e for e in timeline if marks[name + "_start"] <= e[0] <= marks[name + "_end"]]

    def timing_rows(timeline):
        rows = pair_driven(phase("ours", timeline), "ours") + pair_driven(phase("xbindkeys", timeline), "xbindkeys")
        return rows + pair_chain(phase("xdotool", timeline), "xdotool")

    wine_keys = os.path.join(work, "wine.keys")
    wine_events = load_wine_events(wine_keys) if os.path.exists(wine_keys) else []
    wine_rows = pair_driven(wine_events, "wine") if wine_events else []
    wine_probe = None
    if wine_events and os.path.exists(wine_keys + ".driver"):
        wine_probe, meta["wine_probe_note"] = wine_recorder_error(wine_keys, wine_keys + ".driver")
    received_rows = timing_rows(events) + wine_rows

    # The send stamps: the primary figures. Wine sends through wineserver,
    # not XTest, so its column stays the hook recorder's in both tables.
    sent = None
    stamps_dir = os.path.join(work, "stamps")
    if os.path.isdir(stamps_dir) and os.listdir(stamps_dir):
        sent_events, bounds, sent_meta = load_stamps(stamps_dir, keycode_names(os.path.join(work, "events.txt")))
        wine_sent = wine_keys + ".sent"
        wine_sent_rows, wine_length = [], None
        if wine_events and os.path.exists(wine_sent) and os.path.exists(wine_keys + ".driver"):
            wine_timeline, wine_length = load_wine_stamps(wine_sent, wine_keys + ".driver")
            wine_sent_rows = pair_driven(wine_timeline, "wine")
        sent = {"rows": timing_rows(sent_events) + (wine_sent_rows or wine_rows), "unsent": sent_meta["unsent"],
                "wine_stamped": bool(wine_sent_rows), "wine_length": wine_length,
                "dropped": sent_meta["dropped"], "bound": {}, "check": {}}
        sent["tight"] = {}
        for name in ("ours", "xbindkeys", "xdotool"):
            in_phase = [(t, b) for t, b, _ in bounds if marks[name + "_start"] <= t <= marks[name + "_end"]]
            sent["bound"][name] = stats([b for _, b in in_phase])
            received_in_phase = phase(name, events)
            sent["check"][name] = stamps_against_receipts(phase(name, sent_events), received_in_phase)
            if sent["check"][name]["same_order"]:
                # The event had left before the recorder received it.
                sent["tight"][name] = stats([min(b, (r[0] - t) / 1e6) for (t, b), r in zip(in_phase, received_in_phase)])
        sent["bound"]["all"] = stats([b for t, b, _ in bounds if marks["ours_start"] <= t])
        if os.path.exists(probe_path):
            sent["probe"] = probe_stamps_inside(sent_meta["raw"], load_probe(probe_path))

    os.makedirs(os.path.join(out, "runs"), exist_ok=True)
    if sent:
        add_detection_part(sent["rows"], received_rows)
    fields = ["tool", "index", "t_ms", "hold_ms", "detection_ms", "detection_part_ms", "tap_ms", "gap_ms",
              "release_ms", "boost_up_ms", "notes"]
    csvs = [(os.path.join(out, "runs", f"{stamp}-timing.csv"), received_rows)]
    if sent:
        csvs.append((os.path.join(out, "runs", f"{stamp}-timing-sent.csv"), sent["rows"]))
    for path, rows in csvs:
        with open(path, "w", newline="") as f:
            w = csv.DictWriter(f, fieldnames=fields, extrasaction="ignore")
            w.writeheader()
            for r in rows:
                w.writerow({k: (f"{v:.3f}" if isinstance(v, float) else v) for k, v in r.items()})

    summary = summarise(received_rows)
    sent_summary = summarise(sent["rows"]) if sent else None

    costs = {}
    cost_csv = os.path.join(out, "runs", f"{stamp}-cost.csv")
    with open(cost_csv, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["state", "process", "thread", "tid", "cpu_pct_of_core", "user_pct", "sys_pct",
                     "wakeups_per_s", "vm_rss_kb", "window_s", "loadavg"])
        for state in ("shown", "minimised"):
            path = os.path.join(work, f"cost-{state}.json")
            if not os.path.exists(path):
                continue
            data = json.load(open(path))
            costs[state] = data
            for label, entry in data["processes"].items():
                if "error" in entry:
                    continue
                w.writerow([state, label, "(process)", entry["pid"], f"{cpu(entry):.3f}", f"{entry['user_pct']:.3f}",
                            f"{entry['sys_pct']:.3f}", f"{wakeups(entry):.1f}", entry["vm_rss_kb"],
                            data["window_s"], " ".join(data["loadavg"])])
                threads = hoopwright_threads(entry) if label == "hoopwright" else [(t["comm"], t)
                                                                                   for t in entry["threads"]]
                for name, t in threads:
                    w.writerow([state, label, name, t["tid"], f"{cpu(t):.3f}", f"{t['user_pct']:.3f}",
                                f"{t['sys_pct']:.3f}", f"{wakeups(t):.1f}", "", data["window_s"], ""])

    # The program's own record beside the recorders' figures of the same presses.
    comparisons = []
    own_path = os.path.join(work, "own-record.txt")
    if os.path.exists(own_path):
        own = load_own_record(own_path)
        timelines = ([("send stamps", [r for r in sent["rows"] if r["tool"] == "ours"])] if sent else [])
        timelines.append(("X recorder receipts", [r for r in received_rows if r["tool"] == "ours"]))
        for against, rows in timelines:
            pairs, unpaired = match_own(own, rows)
            comparisons.append(("hoopwright", against, own_against(pairs), unpaired, len(own)))
    wine_own_path = wine_keys + ".own"
    if wine_events and os.path.exists(wine_own_path):
        own = load_own_record(wine_own_path)
        if sent and sent["wine_stamped"]:
            rows = [r for r in sent["rows"] if r["tool"] == "wine"]
            pairs, unpaired = match_own(own, rows)
            comparisons.append(("hoopwright.exe (Wine)", "send stamps", own_against(pairs), unpaired,
                                len(own)))
        launch = wine_launch_ns(wine_keys)
        if launch is not None:
            pairs, unpaired = match_own(own, wine_rows, offset_ns=launch)
            comparisons.append(("hoopwright.exe (Wine)", "low-level hook recorder", own_against(pairs), unpaired,
                                len(own)))

    machine = machine_section(work, meta, marks, sent["rows"] if sent else received_rows,
                              "send stamps" if sent else "receipt times")
    md = render_markdown(summary, sent_summary, sent, costs, meta, stamp, press_cmd, release_cmd, probe, memory,
                         wine_probe, machine)
    md += "\n".join(own_section(comparisons))
    with open(os.path.join(out, "runs", f"{stamp}.md"), "w") as f:
        f.write(md)
    png = os.path.join(out, f"latest-{load}.png")
    if sent:
        plot(sent["rows"], sent_summary, png, meta, "send stamps")
    else:
        plot(received_rows, summary, png, meta, "receipt times")
    print(md)
    print(f"wrote {', '.join(p for p, _ in csvs)}, {cost_csv}, {os.path.join(out, 'runs', stamp + '.md')}, {png}")


def summarise(rows):
    summary = {}
    for tool, _ in TOOLS:
        tool_rows = [r for r in rows if r["tool"] == tool]
        summary[tool] = {"rows": len(tool_rows), "anomalies": sum(1 for r in tool_rows if r["notes"])}
        for metric, _ in METRICS:
            nominal = NOMINAL_MS if metric in ("tap", "gap") else None
            summary[tool][metric] = stats([r[metric + "_ms"] for r in tool_rows], nominal)
    return summary


def timing_table(summary):
    """The timing table of one timeline, ms, p50 / p99 / max."""
    o, wn, b, x = summary["ours"], summary["wine"], summary["xbindkeys"], summary["xdotool"]
    lines = ["| metric | hoopwright | xbindkeys + xdotool | xdotool chain | ratio xbindkeys | ratio chain | "
             "hoopwright.exe (Wine) |",
             "|---|---|---|---|---|---|---|"]
    for metric, title in METRICS:
        if metric in ("tap", "gap"):
            lines.append(f"| {title} | {fmt3(o[metric])} | {fmt3(b[metric])} | {fmt3(x[metric])} | | | "
                         f"{fmt3(wn[metric])} |")
            keys = ("abs_err_p50", "abs_err_p99", "abs_err_max")
            lines.append(f"| {metric} error \\|t − 50\\| | {fmt3(o[metric], keys)} | {fmt3(b[metric], keys)} | "
                         f"{fmt3(x[metric], keys)} | "
                         f"{ratio(b[metric] and b[metric]['abs_err_p99'], o[metric] and o[metric]['abs_err_p99'])} | "
                         f"{ratio(x[metric] and x[metric]['abs_err_p99'], o[metric] and o[metric]['abs_err_p99'])} | "
                         f"{fmt3(wn[metric], keys)} |")
        else:
            lines.append(f"| {title} | {fmt3(o[metric])} | {fmt3(b[metric])} | — | "
                         f"{ratio(b[metric] and b[metric]['p99'], o[metric] and o[metric]['p99'])} | | "
                         f"{fmt3(wn[metric])} |")
    lines.append(f"| presses with missing or extra events | {o['anomalies']} | {b['anomalies']} | "
                 f"{x['anomalies']} | | | {wn['anomalies']} |")
    return lines


def stamp_check_text(check):
    if check["same_order"]:
        return (f"the same {check['sent']} key changes in the same order; received after the send stamp by "
                f"{fmt3(check['offset'])} ms")
    counts = "the same key changes" if check["same_counts"] else "DIFFERENT key changes"
    return (f"{counts} ({check['sent']} stamped, {check['received']} received), order DIFFERS from change "
            f"{check['first_difference'] + 1} on")


def render_markdown(received, sent_summary, sent, costs, meta, stamp, press_cmd, release_cmd, probe, memory,
                    wine_probe, machine):
    primary = sent_summary or received
    o, wn, b, x = primary["ours"], primary["wine"], primary["xbindkeys"], primary["xdotool"]
    lines = [f"Pass {stamp} UTC, {LOAD_NAMES.get(meta.get('load'), meta.get('load', '?'))}; Xvfb + openbox, "
             f"{os.cpu_count()} cores; load average at start "
             f"{meta.get('load_start', '?')}, at end {meta.get('load_end', '?')}; seed {meta.get('seed', '?')}; "
             f"every process of the run (X server, tools, recorder, CPU load) at nice {meta.get('nice', '0')}, "
             f"the X server, the recorder and its check at SCHED_FIFO where allowed.",
             f"Presses: hoopwright {o['rows']}, hoopwright.exe under Wine {wn['rows'] or 'not run'}, "
             f"xbindkeys {b['rows']}; xdotool chain runs {x['rows']}.",
             ""]
    ratio_note = ("ratio: peer p99 ÷ hoopwright p99; for tap and gap, of the error |t − 50|. The Wine column is "
                  "the low-level hook recorder's QueryPerformanceCounter time: the Windows program sends through "
                  "wineserver, not XTest")
    sent_ratio_note = ratio_note
    if sent and sent["wine_stamped"]:
        sent_ratio_note = ("ratio: peer p99 ÷ hoopwright p99; for tap and gap, of the error |t − 50|. The Wine "
                           "column is from the send stamps of the program (a DLL the bench loads into it) and "
                           "of the Wine key driver: QueryPerformanceCounter at the start of each keybd_event / SendInput call")
    if wn["rows"]:
        if wine_probe:
            lines += ["Wine's hook recorder error, against the Wine key driver's own QueryPerformanceCounter stamps "
                      f"of its SendInput calls (n={wine_probe['interval']['n']} press/release pairs after the first), "
                      f"ms, p50 / p99 / max: interval error |recorded − sent| {fmt3(wine_probe['interval'])}; offset (recorded − "
                      f"call start) {fmt3(wine_probe['offset'])}; hook times inside their SendInput call "
                      f"{wine_probe['inside']} of {wine_probe['n']}; the calls' length {fmt3(wine_probe['bound'])}; "
                      f"the first press's offset (a thread's first event under Wine) "
                      f"{wine_probe['first_offset']:.2f}.", ""]
        else:
            note = meta.get("wine_probe_note") or "no driver stamps"
            lines += [f"Wine's hook recorder error: not measured ({note}).", ""]
    if sent:
        bound = sent["bound"]
        lines += ["#### Timing from send stamps (primary)", "",
                  "Every X tool of the run (the key driver playing the user, hoopwright, xbindkeys' xdotool, the "
                  "plain xdotool chain) runs with a preloaded library that notes each XTest key event and reads "
                  "the monotonic clock right before and right after the socket write that carries it; an event "
                  "is timed at the start of that write and left the tool within the bound (after − before) "
                  "after it.",
                  "",
                  "Stamp bound (after − before), ms, p50 / p99 / max: hoopwright phase "
                  f"{fmt3(bound['ours'])}; xbindkeys phase {fmt3(bound['xbindkeys'])}; xdotool chain phase "
                  f"{fmt3(bound['xdotool'])}; all {fmt3(bound['all'])}"
                  + (f" (n={bound['all']['n']})" if bound["all"] else "")
                  + ". Tightened by the recorder's receipt of the same event (it had left by then), "
                  "min(after, receipt) − before: "
                  + "; ".join(f"{label} {fmt3(sent['tight'].get(key))}"
                              for key, label in (("ours", "hoopwright phase"), ("xbindkeys", "xbindkeys phase"),
                                                 ("xdotool", "xdotool chain phase")))
                  + f". Events never written: {sent['unsent']}; records dropped: {sent['dropped']}."
                  + (f" Recorder check's probe, stamped by the library too: {sent['probe']}." if "probe" in sent
                     else ""),
                  "",
                  "Send stamps against the recorder's receipts of the same events: "
                  + "; ".join(f"{name}: {stamp_check_text(sent['check'][key])}"
                              for key, name in (("ours", "hoopwright"), ("xbindkeys", "xbindkeys + xdotool"),
                                                ("xdotool", "xdotool chain"))) + ".",
                  "",
                  f"Timing, ms, p50 / p99 / max ({sent_ratio_note}):", ""]
        lines += timing_table(sent_summary)
        if sent["wine_stamped"]:
            lines += ["", "Wine send stamps: the length of hoopwright.exe's keybd_event calls (the stamp's bound; "
                      "Wine returns once the hook recorder has seen the event, and a thread's first event waits "
                      f"inside the call), ms, p50 / p99 / max: {fmt3(sent['wine_length'])}."]
        lines += ["", "#### Timing as the X server hands the events out", ""]
    lines += [f"X events timed at the recorder's receipt of the raw event (XInput2), bounded by the server's own "
              f"millisecond time stamp (events received more than 0.5 ms after their server tick ended: "
              f"{meta.get('late_receipts', '?')}).", ""]
    if probe:
        lines += ["Recorder error, against press/release pairs sent at known monotonic times "
                  f"(n={probe['interval']['n']} intervals), ms, p50 / p99 / max: interval error "
                  f"|recorded − sent| {fmt3(probe['interval'])}; offset (recorded − sent) {fmt3(probe['offset'])}.",
                  ""]
    elif meta.get("probe_note"):
        lines += [f"Recorder check failed: {meta['probe_note']}.", ""]
    lines += [f"Timing, ms, p50 / p99 / max ({ratio_note}):", ""]
    lines += timing_table(received)
    lines += ["", "Peer settings: xdotool `--delay 0` on every key command (its default sleeps 12 ms after each key "
              "event); xbindkeys 1.8 runs, on R: `" + press_cmd + "`; on R released (bound as `Release + r` and "
              "`Release + shift + r`, since Shift is down by then): `" + release_cmd + "`. The plain chain is the "
              "press command followed by `sleep 0.1 keyup --delay 0 x keyup --delay 0 shift`.", ""]

    if costs:
        lines += ["Idle cost over the window: CPU as % of one core (run time from schedstat, ns), wake-ups per "
                  "second (voluntary + involuntary switches), resident memory at the end (VmRSS):", "",
                  "| state | process | CPU % | of which monitor thread | of which main thread | wake-ups/s | "
                  "VmRSS MiB | Xvfb CPU % |",
                  "|---|---|---|---|---|---|---|---|"]
        for state, data in costs.items():
            procs = data["processes"]
            xvfb = procs.get("Xvfb")
            xvfb_pct = f"{cpu(xvfb):.3f}" if xvfb and "error" not in xvfb else "—"
            for label in ("hoopwright", "xbindkeys"):
                e = procs.get(label)
                if not e or "error" in e:
                    continue
                mon = main_t = "—"
                if label == "hoopwright":
                    for name, t in hoopwright_threads(e):
                        if name == "monitor":
                            mon = f"{cpu(t):.3f}"
                        elif name.startswith("main"):
                            main_t = f"{cpu(t):.3f}"
                lines.append(f"| window {state} ({data['window_s']:.0f} s, load {' '.join(data['loadavg'])}) | "
                             f"{label} | {cpu(e):.3f} | {mon} | {main_t} | {wakeups(e):.1f} | "
                             f"{e['vm_rss_kb'] / 1024:.1f} | {xvfb_pct if label == 'hoopwright' else ''} |")
        lines.append("")
        threads = []
        for state, data in costs.items():
            e = data["processes"].get("hoopwright")
            if e and "error" not in e:
                threads.append(f"{state}: " + ", ".join(f"{name} {cpu(t):.3f} % / {wakeups(t):.1f} per s"
                                                         for name, t in hoopwright_threads(e)))
        if threads:
            lines += ["hoopwright by thread (CPU % of a core / wake-ups per s): " + "; ".join(threads) + ".", ""]
    if "monitor_cpu_us_per_press" in meta:
        lines += [f"Monitor thread CPU time per press (passes while held, the dunk's pauses and sends): "
                  f"{int(meta['monitor_cpu_us_per_press']) / 1000:.2f} ms.", ""]
    if memory:
        total = sum(memory.values())
        lines += [f"Resident memory at the end of the idle windows, {total / 1024:.1f} MiB: "
                  + "; ".join(f"{k} {v / 1024:.1f}" for k, v in sorted(memory.items(), key=lambda kv: -kv[1]))
                  + " (MiB).", ""]

    if not sent_summary:
        on = "the receipt times (no send stamps in this run)"
    elif sent["wine_stamped"]:
        on = "the send-stamped figures (Wine: the stamps the bench's DLL takes in the program)"
    else:
        on = "the send-stamped figures (Wine, which has no send stamps in this run: the hook recorder's)"
    lines += [f"Targets, on {on}:", ""]
    for tool, targets, name in (("ours", TARGETS, ""), ("wine", WINE_TARGETS, " (Wine)")):
        for metric, stat, limit in targets:
            s = primary[tool][metric]
            value = s[stat] if s else None
            ok = value is not None and value <= limit
            label = "p99 of |t − 50|" if stat == "abs_err_p99" else "p99"
            lines.append(f"- {metric}{name} {label} ≤ {limit} ms: {value:.2f} ms — {'met' if ok else 'MISSED'}"
                         if value is not None else f"- {metric}{name}: no data")
    most, share = IDLE_TARGETS
    for state in ("shown", "minimised"):
        e = costs.get(state, {}).get("processes", {}).get("hoopwright")
        if e and "error" not in e:
            ok = cpu(e) <= share and wakeups(e) <= most
            lines.append(f"- at rest, window {state}: ≤ {most} wake-ups/s and ≤ {share:g} % of a core: "
                         f"{wakeups(e):.1f} / s, {cpu(e):.3f} % — {'met' if ok else 'MISSED'}")
    for metric, stat in (("tap", "abs_err_p99"), ("gap", "abs_err_p99"), ("detection", "p99"),
                         ("detection_part", "p99"), ("release", "p99"), ("boost_up", "p99")):
        ours_v = o[metric][stat] if o[metric] else None
        peers = [(name, s[metric][stat]) for name, s in (("xbindkeys", b), ("chain", x)) if s[metric]]
        if ours_v is not None and peers:
            behind = [name for name, p in peers if not ours_v < p]
            lines.append(f"- ahead of every peer on {metric} ({stat}, against "
                         f"{' and '.join(name for name, _ in peers)}): "
                         f"{'yes' if not behind else 'NO (' + ', '.join(behind) + ')'}")
    if machine and machine.get("unexplained") is not None:
        n = len(machine["unexplained"])
        lines.append(f"- no tap or gap of ours more than {OFF_MS[0]:g} ms off except at a stall the probe saw: "
                     f"{n} not at a stall — {'met' if n == 0 else 'MISSED'}")
    lines.append("")
    if machine:
        lines += machine["lines"]
    return "\n".join(lines)


def counters(meta, name):
    """The pass's start and end of a machine counter line in meta.txt."""
    a, b = meta.get(f"pass_start_{name}"), meta.get(f"pass_end_{name}")
    return (None, None) if a is None or b is None else ([int(v) for v in a.split()], [int(v) for v in b.split()])


def machine_section(work, meta, marks, rows, source):
    """The machine's own stalls beside ours: the hiccup probe's summary per
    phase, the kernel's counters, and every press off its nominal timing,
    matched to the stalls the probe saw. {"lines", "unexplained"}."""
    probe = hiccups.load(os.path.join(work, "hiccups.txt"))
    stretches = hiccups.stalls(probe) if probe else None
    counts, unexplained = off_nominal(rows, stretches)
    lines = ["#### Slow presses and the machine's own stalls", ""]
    if probe:
        lines += ["The hiccup probe (bench/hiccup_probe.cpp) ran through the whole pass: one thread per CPU, pinned, "
                  f"waiting as the program's pauses do — sleep (absolute, timer slack 1 ns) to "
                  f"{probe['margin_ns'] / 1e6:g} ms before a deadline {probe['period_ns'] / 1e6:g} ms ahead, then "
                  "spin — at the program's priority, the threads' deadlines staggered so that at most one spins at "
                  "a time; between its waits each sleeps in 1 ms beats and notes the late ones, so a stall of its "
                  "CPU longer than ~1 ms is seen whenever it comes. A wait that ends more than 1 ms late is a stall; the kernel's own account of it "
                  "(schedstat) tells whether this kernel ran something else on that CPU (a thread free to move, as "
                  "the program's are, takes the other one) or the CPU itself was not run — a stall of the machine, "
                  "which a thread of that priority meets too (bench/hiccups.py). Its waits:", ""]
        for phase, label in (("ours", "while hoopwright was pressed"), ("xbindkeys", "while xbindkeys was pressed"),
                             ("xdotool", "while the xdotool chain ran")):
            if phase + "_start" in marks:
                s = hiccups.summary(probe, marks[phase + "_start"], marks[phase + "_end"])
                lines.append(f"- {label}: {hiccups.describe(s)}.")
        lines.append(f"- the whole pass: {hiccups.describe(hiccups.summary(probe))}.")
        lines.append("")
    else:
        lines += ["No hiccup probe record in this pass.", ""]
    kernel = []
    stat_a, stat_b = counters(meta, "stat")
    ns = counters(meta, "ns")
    seconds = (ns[1][0] - ns[0][0]) / 1e9 if ns[0] else None
    if stat_a and seconds:
        ticks = os.sysconf("SC_CLK_TCK")
        busy = sum(stat_b[i] - stat_a[i] for i in (0, 1, 2, 5, 6))
        steal = stat_b[7] - stat_a[7] if len(stat_a) > 7 else 0
        kernel.append(f"/proc/stat over the pass ({seconds:.0f} s): CPUs busy {100 * busy / ticks / seconds:.0f} % "
                      f"of one core, steal time {100 * steal / ticks / seconds:.2f} % (a host that reports none "
                      "shows 0 whatever it takes)")
    psi_a, psi_b = counters(meta, "psi")
    if psi_a and seconds:
        kernel.append(f"CPU pressure (/proc/pressure/cpu, some): {100 * (psi_b[0] - psi_a[0]) / 1e6 / seconds:.1f} % "
                      "of the pass with a task due and waiting (every program of the machine)")
    if "monitor_rq_wait_us_per_press" in meta:
        kernel.append(f"the monitor's run-queue wait (schedstat) over the presses: "
                      f"{int(meta['monitor_rq_wait_us_per_press']) / 1000:.3f} ms per press")
    if kernel:
        lines += ["The kernel's own accounts: " + "; ".join(kernel) + ".", ""]
    names = dict(TOOLS)
    shown = [t for t, _ in TOOLS if any(r["tool"] == t for r in rows)]
    lines += [f"Presses off their nominal timing ({source}), more than {OFF_MS[0]:g} ms / more than "
              f"{OFF_MS[1]:g} ms, and in brackets how many of them overlapped a stall the probe saw "
              f"(a probe wait more than {hiccups.STALL_MS:g} ms late that the machine caused: see "
              "bench/hiccups.py; detection and release count only lateness):", "",
              "| off by > 1 / > 10 ms (at a stall) | " + " | ".join(names[t] for t in shown) + " |",
              "|---|" + "---|" * len(shown)]
    for measure, title, _spec in OFF_MEASURES + [("press", "presses with tap or gap off", None)]:
        cells = []
        for t in shown:
            c = counts[t][measure]
            if not c["n"]:
                cells.append("—")
                continue
            text = f"{c['over'][0]} / {c['over'][1]}"
            if c["at_stall"] is not None:
                text += f" ({c['at_stall'][0]} / {c['at_stall'][1]})"
            cells.append(text + f" of {c['n']}")
        lines.append(f"| {title} | " + " | ".join(cells) + " |")
    lines.append("")
    if stretches is not None and unexplained:
        lines += [f"Taps and gaps of ours more than {OFF_MS[0]:g} ms off with no stall seen by the probe "
                  "(press, seconds into the phase, measure, off by ms): "
                  + "; ".join(f"#{row['index']} at {row['t_ms'] / 1000:.1f} s {measure} {off:+.2f}"
                              for row, measure, off in unexplained[:20])
                  + (f"; and {len(unexplained) - 20} more" if len(unexplained) > 20 else "") + ".", ""]
    lines.append("")
    return {"lines": lines, "unexplained": unexplained if stretches is not None else None}


def plot(rows, summary, path, meta, source):
    colours = {"ours": "#1f77b4", "wine": "#2ca02c", "xbindkeys": "#d62728", "xdotool": "#ff7f0e"}
    names = dict(TOOLS)
    fig, axes = plt.subplots(2, 2, figsize=(12, 8))
    # (metric, title, subtract nominal, x range in ms, bin width in ms); values
    # beyond the range are counted in the legend, not drawn.
    panels = [("tap", "tap error: (Z up − Z down) − 50 ms", True, (-1.0, 6.0), 0.1),
              ("gap", "gap error: (X down − Z up) − 50 ms", True, (-1.0, 6.0), 0.1),
              ("detection", "detection latency: R down → Shift down", False, (0.0, 80.0), 0.5),
              ("release", "release latency: R up → X up", False, (0.0, 100.0), 1.0)]
    for ax, (metric, title, is_error, (lo, hi), width) in zip(axes.flat, panels):
        nominal = NOMINAL_MS if is_error else 0.0
        bins = np.arange(lo, hi + width / 2, width)
        for tool, _ in TOOLS:
            v = np.array([r[metric + "_ms"] for r in rows if r["tool"] == tool and r[metric + "_ms"] is not None])
            if v.size == 0:
                continue
            v = v - nominal
            outside = int(np.sum((v < lo) | (v > hi)))
            st = summary[tool][metric]
            label = f"{names[tool]} (n={st['n']}, p50 {st['p50'] - nominal:.2f}, p99 {st['p99'] - nominal:.2f}"
            label += f"; {outside} off the axis)" if outside else ")"
            ax.hist(v[(v >= lo) & (v <= hi)], bins=bins, histtype="step", linewidth=1.6, color=colours[tool], label=label)
        ax.set_title(title)
        ax.set_xlabel("ms")
        ax.set_ylabel("presses")
        ax.set_xlim(lo, hi)
        ax.set_yscale("log")
        ax.legend(fontsize=7, loc="upper right", framealpha=0.85)
    fig.suptitle(f"hoopwright vs peers on Xvfb, timed by {source}, "
                 f"{LOAD_NAMES.get(meta.get('load'), meta.get('load', '?'))} "
                 f"({os.cpu_count()} cores, load {meta.get('load_start', '?')}, all at nice {meta.get('nice', '0')})")
    fig.tight_layout()
    fig.savefig(path, dpi=90)


if __name__ == "__main__":
    main()
