#!/usr/bin/env python3
"""Checks the key events key_recorder saw during one run of hoopwright.exe.

usage: check_keys.py <log> enter            the Enter tap only
       check_keys.py <log> dunk             Enter tap, then one held R with its dunk
Prints the measured times; exits 1 with a reason when an expectation fails.
Times are reported, not asserted, except the start-up pause's lower bound.
"""
import sys

INJECTED, EXTENDED, UP = 0x10, 0x01, 0x80


def parse(path):
    events, exit_code = [], None
    for line in open(path, encoding="ascii"):
        parts = line.split()
        if parts[0] == "exit":
            exit_code = int(parts[1])
        elif parts[0] != "launched":
            fields = dict(p.split("=") for p in parts[2:])
            events.append((float(parts[0]), parts[1], int(fields["vk"]), int(fields["scan"], 16), int(fields["flags"], 16)))
    return events, exit_code


def fail(why, events):
    print("FAIL:", why)
    for e in events:
        print("   %9.1f ms %-4s vk=%-3d scan=0x%02X flags=0x%02X" % e)
    sys.exit(1)


def expect(events, want):
    """want: (dir, vk, scan, flags) per event, in order, nothing else."""
    got = [e[1:] for e in events]
    if got != want:
        fail("events differ from %s" % (want,), events)


def main():
    log, case = sys.argv[1], sys.argv[2]
    events, _ = parse(log)
    # Enter: key-down then key-up, vk 13, scan 0x1C, extended, injected, no pause.
    expect(events[:2], [("down", 13, 0x1C, INJECTED | EXTENDED), ("up", 13, 0x1C, INJECTED | EXTENDED | UP)])
    enter = events[0][0]
    if enter < 2000.0:
        fail("Enter came %.1f ms after launch, before the 2000 ms pause ended" % enter, events)
    print("Enter tap: down %.1f ms after launch, up %.1f ms later" % (enter, events[1][0] - enter))
    rest = events[2:]
    if case == "enter":
        if rest:
            fail("unexpected key events after the Enter tap", events)
        return
    # R held by key_holder (SendInput: injected, not extended); the tool answers with
    # Shift down, Z tapped, X held; R up; Shift up; X up once the watcher notices.
    Z, X, R, SHIFT = 90, 88, 82, 16
    expect(rest, [
        ("down", R, 0x13, INJECTED),
        ("down", SHIFT, 0x2A, INJECTED),
        ("down", Z, 0x2C, INJECTED),
        ("up", Z, 0x2C, INJECTED | UP),
        ("down", X, 0x2D, INJECTED),
        ("up", R, 0x13, INJECTED | UP),
        ("up", SHIFT, 0x2A, INJECTED | UP),
        ("up", X, 0x2D, INJECTED | UP),
    ])
    t = [e[0] for e in rest]
    print("R down -> Shift down (monitor sees the shortcut): %.1f ms" % (t[1] - t[0]))
    print("Shift down -> Z down: %.1f ms" % (t[2] - t[1]))
    print("Z tap (down -> up, nominal 50): %.1f ms" % (t[3] - t[2]))
    print("gap (Z up -> X down, nominal 50): %.1f ms" % (t[4] - t[3]))
    print("R up -> Shift up: %.1f ms" % (t[6] - t[5]))
    print("Shift up -> X up (release watcher, polls every 10): %.1f ms" % (t[7] - t[6]))


if __name__ == "__main__":
    main()
