#!/usr/bin/env python3
"""Sends a signal to a process again and again, as fast as the system takes
them, until the process has ended (a zombie counts as ended: it still takes
signals) or 10 s have passed. Prints how many were sent.

usage: signal_stream.py PID SIGNAL     (SIGNAL: a name such as TERM or HUP)
"""
import os
import signal
import sys
import time


def ended(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def main():
    pid, number = int(sys.argv[1]), getattr(signal, "SIG" + sys.argv[2])
    sent = 0
    deadline = time.monotonic() + 10
    while not ended(pid) and time.monotonic() < deadline:
        for _ in range(100):
            try:
                os.kill(pid, number)
            except ProcessLookupError:
                break
            sent += 1
    print(sent)


if __name__ == "__main__":
    main()
