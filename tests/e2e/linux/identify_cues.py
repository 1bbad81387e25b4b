#!/usr/bin/env python3
"""Names the sound cues in a raw recording (signed 16-bit little-endian mono).

usage: identify_cues.py RECORDING.raw [RATE]

Each 10 ms slice is given the strongest of the cue frequencies (Goertzel),
or silence; runs of one frequency become tones, and tones become cues by the
pattern the program plays: 660 then 990 Hz is tool-on, 990 then 660 Hz is
tool-off, one 1320 Hz beep is single, two 1760 Hz beeps are double. Prints
one line per cue, "<start ms> <name> <length ms> <peak dBFS>", then a line
"cues: <names...>".
"""
import math
import struct
import sys

FREQS = (660, 990, 1320, 1760)
SLICE_MS = 10
# A slice counts as sounding above this mean square (about -40 dBFS RMS).
FLOOR = (32767 * 0.01) ** 2


def goertzel(samples, rate, hz):
    k = 2.0 * math.cos(2.0 * math.pi * hz / rate)
    a = b = 0.0
    for x in samples:
        a, b = x + k * a - b, a
    return a * a + b * b - k * a * b


def slices(samples, rate):
    n = rate * SLICE_MS // 1000
    for start in range(0, len(samples) - n + 1, n):
        part = samples[start:start + n]
        energy = sum(x * x for x in part) / n
        if energy < FLOOR:
            yield start, 0, part
            continue
        powers = [goertzel(part, rate, f) for f in FREQS]
        yield start, FREQS[powers.index(max(powers))], part


def tones(samples, rate):
    """Runs of one frequency: [freq, start sample, end sample, peak]."""
    runs = []
    for start, freq, part in slices(samples, rate):
        peak = max(abs(x) for x in part)
        if runs and runs[-1][0] == freq and runs[-1][2] == start:
            runs[-1][2] = start + len(part)
            runs[-1][3] = max(runs[-1][3], peak)
        else:
            runs.append([freq, start, start + len(part), peak])
    # Slices that straddle a tone's edge may land on a neighbour: keep tones
    # of at least two slices.
    return [r for r in runs if r[0] and r[2] - r[1] >= 2 * rate * SLICE_MS // 1000]


def cues(samples, rate):
    ts = tones(samples, rate)
    out = []
    i = 0
    near = rate * 40 // 1000  # the gap inside one cue is 10 or 30 ms
    while i < len(ts):
        f, s, e, p = ts[i]
        nxt = ts[i + 1] if i + 1 < len(ts) and ts[i + 1][1] - e <= near else None
        if f == 660 and nxt and nxt[0] == 990:
            out.append(("tool-on", s, nxt[2], max(p, nxt[3]))); i += 2
        elif f == 990 and nxt and nxt[0] == 660:
            out.append(("tool-off", s, nxt[2], max(p, nxt[3]))); i += 2
        elif f == 1760 and nxt and nxt[0] == 1760:
            out.append(("double", s, nxt[2], max(p, nxt[3]))); i += 2
        elif f == 1320:
            out.append(("single", s, e, p)); i += 1
        else:
            out.append(("unknown-%d" % f, s, e, p)); i += 1
    return out


def main():
    path = sys.argv[1]
    rate = int(sys.argv[2]) if len(sys.argv) > 2 else 48000
    data = open(path, "rb").read()
    data = data[: len(data) // 2 * 2]
    samples = struct.unpack("<%dh" % (len(data) // 2), data)
    found = cues(samples, rate)
    for name, s, e, p in found:
        db = 20 * math.log10(p / 32767) if p else -120
        print("%d %s %d %.1f" % (s * 1000 // rate, name, (e - s) * 1000 // rate, db))
    print("cues: " + " ".join(name for name, *_ in found))


if __name__ == "__main__":
    main()
