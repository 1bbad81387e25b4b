#!/usr/bin/python3
"""The rest table of bench/rest.sh, in Markdown, against the goals.

    rest_table.py RECORDS_DIR STAMP SECONDS

RECORDS_DIR holds linux-STATE.json and wine-STATE.json (proc_cost.py's
records: CPU from schedstat run time, wake-ups as voluntary + involuntary
switches), restores.txt (the program's "restore_to_frame_us N" lines) and
pixels-differing.txt (ImageMagick's count of pixels that differ between the
window before the minimise and after the first restore) and
pixels-tool-stopped.txt (the same count for that restore while the tool was
stopped, before any renderer could draw).
The tool's figures are its own process and its renderer process (where one
runs) together; the goals judge the two as one.
"""
import json
import os
import statistics
import sys

# The whole process at rest, in every window state.
MOST_WAKEUPS_PER_S = 1.0
MOST_CPU_PCT = 0.02
# Resident memory while minimised (the renderer let go of), software renderer.
MOST_MINIMISED_RSS_MIB = 30
# A restore shows the panel within one frame of a 60 Hz display.
FRAME_MS = 1000 / 60
STATES = ("shown", "covered", "minimised")


def load(path):
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return json.load(f)


def mib(kb):
    return f"{kb / 1024:.1f}" if kb is not None else "—"


def met(ok):
    return "met" if ok else "MISSED"


def threads_line(entry):
    busy = [t for t in entry["threads"] if t["wakeups_per_s"] > 0 or t["cpu_pct"] >= 0.0005]
    quiet = len(entry["threads"]) - len(busy)
    parts = [f"{'main (GUI)' if t['tid'] == entry['pid'] else t['comm']} {t['wakeups_per_s']:.2f}/s "
             f"{t['cpu_pct']:.4f} %" for t in busy]
    if quiet:
        parts.append(f"{quiet} others asleep throughout")
    return "; ".join(parts)


def main():
    records, stamp, seconds = sys.argv[1], sys.argv[2], sys.argv[3]
    lines = [f"## At rest (run {stamp} UTC, {seconds} s per state)", "",
             "The Linux program (Release) on Xvfb under openbox, nobody touching it; xbindkeys idle over the same "
             "seconds. CPU: run time from each thread's schedstat (ns), % of one core, summed over the process's "
             "threads; wake-ups: voluntary + involuntary context switches per second, summed likewise; memory: "
             "resident (VmRSS) at the end of the state's window. The tool is two processes while its panel "
             "can be seen: hoopwright and its renderer (hoopwright-gl, the GL context and driver), which ends "
             "while the window is minimised; its columns are the two summed, RSS shown as tool + renderer.", "",
             f"Goals for the tool in every state: ≤ {MOST_WAKEUPS_PER_S:g} wake-up/s and "
             f"≤ {MOST_CPU_PCT:g} % of a core; minimised, ≤ {MOST_MINIMISED_RSS_MIB} MiB resident.", "",
             "| window | hoopwright wake-ups/s | hoopwright CPU % | hoopwright RSS MiB | xbindkeys wake-ups/s | "
             "xbindkeys CPU % | xbindkeys RSS MiB | Xvfb CPU % | load | goals |",
             "|---|---|---|---|---|---|---|---|---|---|"]
    verdicts = []
    per_thread = []
    for state in STATES:
        data = load(os.path.join(records, f"linux-{state}.json"))
        if not data:
            continue
        procs = data["processes"]
        ours, peer, xvfb = procs.get("hoopwright"), procs.get("xbindkeys"), procs.get("Xvfb")
        renderer = procs.get("renderer")
        if not ours or "error" in ours:
            lines.append(f"| {state} | process gone | | | | | | | | |")
            continue
        tool = [ours] + ([renderer] if renderer and "error" not in renderer else [])
        wakeups = sum(p["wakeups_per_s"] for p in tool)
        cpu = sum(p["cpu_pct"] for p in tool)
        rss = " + ".join(mib(p["vm_rss_kb"]) for p in tool)
        ok = wakeups <= MOST_WAKEUPS_PER_S and cpu <= MOST_CPU_PCT
        if state == "minimised":
            ok = ok and len(tool) == 1 and ours["vm_rss_kb"] / 1024 <= MOST_MINIMISED_RSS_MIB
        verdicts.append(ok)
        peer_ok = peer and "error" not in peer
        lines.append(
            f"| {state} | {wakeups:.2f} | {cpu:.4f} | {rss} | "
            f"{peer['wakeups_per_s']:.2f} | {peer['cpu_pct']:.4f} | {mib(peer['vm_rss_kb'])} | "
            if peer_ok else f"| {state} | {wakeups:.2f} | {cpu:.4f} | {rss} | — | — | — | ")
        lines[-1] += (f"{xvfb['cpu_pct']:.4f} | " if xvfb and "error" not in xvfb else "— | ")
        lines[-1] += f"{' '.join(data['loadavg'])} | {met(ok)} |"
        if ours["cpu_from"] != "schedstat":
            lines.append(f"| {state}: CPU from clock ticks (no schedstat here) | | | | | | | | | |")
        per_thread.append(f"- {state}: {threads_line(ours)}"
                          + (f"; renderer: {threads_line(renderer)}" if len(tool) > 1 else ""))
    lines += ["", "Where the wake-ups and the CPU are, by thread (wake-ups/s, % of a core):", ""] + per_thread + [""]

    restores = []
    path = os.path.join(records, "restores.txt")
    if os.path.exists(path):
        with open(path) as f:
            restores = [int(line.split()[1]) / 1000 for line in f if line.startswith("restore_to_frame_us ")]
    path = os.path.join(records, "pixels-tool-stopped.txt")
    if os.path.exists(path):
        with open(path) as f:
            differing = f.read().strip()
        lines.append(f"The panel at the restore, before any renderer draws (the first restore made with the tool "
                     f"stopped, so the window shows only what the X server paints by itself, the last frame kept as "
                     f"its background): {differing} pixels differ from the window before the minimise "
                     f"({'the same panel' if differing == '0' else 'NOT the same'}).")
    if restores:
        worst = max(restores)
        lines.append(f"Restore to first frame (a renderer process started again; the program's own clock, from "
                     f"the GUI thread's learning of the restore to its first frame presented), {len(restores)} "
                     f"restores, ms: median {statistics.median(restores):.1f}, worst {worst:.1f} "
                     f"({', '.join(f'{r:.1f}' for r in restores)}); within one 60 Hz frame "
                     f"({FRAME_MS:.1f} ms): {met(worst <= FRAME_MS)}.")
    else:
        lines.append("Restore to first frame: no record.")
    path = os.path.join(records, "pixels-differing.txt")
    if os.path.exists(path):
        with open(path) as f:
            differing = f.read().strip()
        lines.append(f"The window's pixels before the minimise and after the first restore: {differing} differ "
                     f"({'the same panel' if differing == '0' else 'NOT the same'}).")
    lines.append("")

    wine = [(state, load(os.path.join(records, f"wine-{state}.json"))) for state in ("shown", "minimised")]
    wine = [(state, data) for state, data in wine if data]
    if wine:
        lines += ["hoopwright.exe under Wine (its Unix process's threads on the host; wineserver, which every Wine "
                  "process of the prefix shares, apart). These are Wine's figures: its own threads and its "
                  "message loop, not Windows':", "",
                  "| window | hoopwright.exe wake-ups/s | CPU % | RSS MiB | wineserver wake-ups/s | CPU % | load |",
                  "|---|---|---|---|---|---|---|"]
        for state, data in wine:
            exe, server = data["processes"].get("hoopwright.exe"), data["processes"].get("wineserver")
            if not exe or "error" in exe:
                lines.append(f"| {state} | process gone | | | | | |")
                continue
            srv = (f"{server['wakeups_per_s']:.2f} | {server['cpu_pct']:.4f}" if server and "error" not in server
                   else "— | —")
            lines.append(f"| {state} | {exe['wakeups_per_s']:.2f} | {exe['cpu_pct']:.4f} | {mib(exe['vm_rss_kb'])} | "
                         f"{srv} | {' '.join(data['loadavg'])} |")
        lines += ["", "Wine, by thread: " + " ".join(f"{state}: {threads_line(data['processes']['hoopwright.exe'])}."
                                                      for state, data in wine
                                                      if "error" not in data["processes"].get("hoopwright.exe",
                                                                                              {"error": 1})), ""]
    if verdicts:
        # The goals judge the Linux program; under Wine the Windows monitor's
        # described 1 ms poll sets the figures, so they are shown, not judged.
        lines.append(f"Goals at rest (the Linux program), every window state: {met(all(verdicts))}."
                     + (" The Wine figures above are not judged against them: they are the Windows "
                        "monitor's described 1 ms poll." if wine else ""))
    print("\n".join(lines))


if __name__ == "__main__":
    main()
