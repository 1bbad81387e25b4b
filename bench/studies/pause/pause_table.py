#!/usr/bin/python3
"""The table of pause_bench --policies: how late each way to wait ended its
50 ms pauses, how many ended more than 1 ms and 10 ms late, and how many of
those the machine did not stall for (the hiccup probe's record of the same
minutes, bench/hiccups.py).

    pause_table.py PAUSES_FILE [PROBE_FILE]
"""
import os
import sys

import numpy as np

# The probe's reader is the bench's own, two folders up.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
import hiccups  # noqa: E402


def main():
    names, rows = [], []
    with open(sys.argv[1]) as f:
        for line in f:
            if line.startswith("# method "):
                names.append(line[len("# method "):].strip())
            elif line.strip():
                rows.append(tuple(int(v) for v in line.split()))
    probe = hiccups.load(sys.argv[2]) if len(sys.argv) > 2 else None
    stretches = hiccups.stalls(probe) if probe else None
    print("| way to wait | pauses | late p50 / p99 / max, ms | > 1 ms late | > 10 ms late | "
          "> 1 ms late, no machine stall seen | CPU µs per pause |")
    print("|---|---|---|---|---|---|---|")
    for k, name in enumerate(names):
        mine = [r for r in rows if r[0] == k]
        if not mine:
            continue
        late = np.array([(end - deadline) / 1e6 for _, deadline, end, _ in mine])
        slow = [(deadline, end) for _, deadline, end, _ in mine if end - deadline > 1e6]
        unexplained = "—" if stretches is None else str(sum(1 for d, e in slow if not hiccups.at_stall(d, e,
                                                                                                  stretches)))
        print(f"| {name} | {len(mine)} | {np.percentile(late, 50):.2f} / {np.percentile(late, 99):.2f} / "
              f"{late.max():.2f} | {len(slow)} | {int(np.sum(late > 10))} | {unexplained} | "
              f"{np.mean([c for *_, c in mine]) / 1e3:.0f} |")
    if probe:
        print()
        print(f"The hiccup probe over the same minutes: {hiccups.describe(hiccups.summary(probe))}.")


if __name__ == "__main__":
    main()
