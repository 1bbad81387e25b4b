#!/usr/bin/env python3
"""Crash-safe saves under kill -9: starts the real Linux program again and
again, holds F1 so that it switches the tool and saves every ~200 ms, and
kills it with SIGKILL at a random moment of that burst. After every kill it
checks what is left in the configuration folder:
  - dunk_config.json is byte for byte one of the two complete versions (tool
    on / tool off), never torn or missing, as the program's own
    saved_file_check judges it;
  - nothing else is there but a dunk_config.json.tmp (never read), which,
    when present, must be a prefix of a complete version, and the lock file;
  - no key is left down on the X server once F1 is let go.
A round counts once the kill hit a burst of saves (the file changed, or a
save was cut short and left a .tmp).

    kill_during_saves.py ROUNDS BUILD_DIR OUT [options]

  --lanes N      parallel lanes, each on its own Xvfb (default 1)
  --display D    one lane on this X server instead of a private one
  --home DIR     the lane's XDG_CONFIG_HOME (one lane; default under OUT),
                 kept afterwards so a caller can start the program on it again
  --server URL   the information server (default: a refused address)
  --seed N       repeats a run's delays (default: random)
  --every-round  every round must save (the end-to-end stage, on a machine it
                 has to itself); otherwise a round in which the program never
                 saw F1 (a starved machine) is run again, up to twice ROUNDS

One line per round on stdout, then the totals; exit status 0 when every check
held. The end-to-end stage runs 15 rounds, the proof run 1,000
(scripts/proof/kill_during_saves.sh).
"""
import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

KEPT = {"dunk_config.json", "dunk_config.json.tmp", "hoopwright.lock"}


class Lane:
    def __init__(self, n, rounds, args, tools):
        self.n, self.rounds, self.args, self.tools = n, rounds, args, tools
        self.rows = []
        self.log = open(os.path.join(args.out, f"lane-{n}.log"), "a")
        self.home = args.home or os.path.join(args.out, f"home-{n}")
        self.config = os.path.join(self.home, "TALMERIX", "dunk_config.json")
        self.random = random.Random(args.seed + n)
        self.xvfb = None
        self.display = args.display

    def run(self):
        try:
            if not self.display:
                self.start_xvfb()
            self.play()
        finally:
            if self.xvfb:
                self.xvfb.terminate()
                self.xvfb.wait()
            self.log.close()

    def start_xvfb(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=self.log, stderr=self.log)
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        if not number:
            raise RuntimeError(f"lane {self.n}: Xvfb did not start")
        self.display = ":" + number

    def env(self, **extra):
        env = dict(os.environ, DISPLAY=self.display)
        env.update(extra)
        return env

    def xdotool(self, *words):
        # Tried again when a starved X server refuses the connection.
        for _ in range(5):
            if subprocess.run(["xdotool", *words], env=self.env(), stdout=subprocess.DEVNULL,
                              stderr=self.log).returncode == 0:
                return True
            time.sleep(0.2)
        return False

    def window_of(self, pid):
        try:
            found = subprocess.run(
                ["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(pid), "--name", "^Hoopwright - "],
                env=self.env(), capture_output=True, text=True, timeout=60)
        except subprocess.TimeoutExpired:
            return ""
        return found.stdout.split("\n")[0].strip()

    def keys_down(self):
        probe = subprocess.run([self.tools["probe"], "keys-down"], env=self.env(), capture_output=True, text=True)
        if probe.returncode != 0:
            return "PROBE-FAILED"  # an unreadable key map counts as a key left down
        return ",".join(sorted(probe.stdout.split()))

    def mtime(self):
        try:
            return os.stat(self.config).st_mtime_ns
        except OSError:
            return None

    def play(self):
        tried = counted = 0
        most = self.rounds if self.args.every_round else 2 * self.rounds
        while counted < self.rounds and tried < most:
            tried += 1
            row = self.one_round(f"{self.n}.{tried}")
            self.rows.append(row)
            print(row_line(row), flush=True)
            if row["file"] != "NOWINDOW" and (row["saved"] or row["tmp"] != "none"):
                counted += 1

    def one_round(self, name):
        app = subprocess.Popen([self.tools["app"]], stderr=self.log, stdout=self.log,
                               env=self.env(XDG_CONFIG_HOME=self.home, HOOPWRIGHT_INFO_SERVER=self.args.server))
        if not self.window_of(app.pid):
            app.kill()
            app.wait()
            return {"round": name, "delay_ms": "-", "file": "NOWINDOW", "saved": False, "tmp": "-",
                    "others": "-", "down": "-"}
        before = self.mtime()
        delay_ms = 300 + self.random.randrange(2701)
        self.xdotool("keydown", "F1")
        time.sleep(delay_ms / 1000)
        app.send_signal(signal.SIGKILL)
        app.wait()
        self.xdotool("keyup", "F1")

        judged = subprocess.run([self.tools["check"], self.config], capture_output=True, text=True)
        file, tmp = (judged.stdout.split() + ["?", "?"])[:2]
        if file == "torn":
            shutil.copy(self.config, os.path.join(self.args.out, f"torn-{name}.json"))
        if tmp.startswith("torn"):
            shutil.copy(self.config + ".tmp", os.path.join(self.args.out, f"torn-tmp-{name}.json"))
        if os.path.exists(self.config + ".tmp"):
            os.remove(self.config + ".tmp")  # each round starts clean
        others = sorted(set(os.listdir(os.path.dirname(self.config))) - KEPT)
        return {"round": name, "delay_ms": delay_ms, "file": file, "saved": self.mtime() != before, "tmp": tmp,
                "others": ",".join(others) or "-", "down": self.keys_down() or "-"}


def row_line(row):
    return (f"round {row['round']}: killed at {row['delay_ms']} ms; file {row['file']}; "
            f"saved: {'yes' if row['saved'] else 'no'}; .tmp {row['tmp']}; other files: {row['others']}; "
            f"keys down: {row['down']}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("rounds", type=int)
    parser.add_argument("build")
    parser.add_argument("out")
    parser.add_argument("--lanes", type=int, default=1)
    parser.add_argument("--display")
    parser.add_argument("--home")
    parser.add_argument("--server", default="http://127.0.0.1:9")
    parser.add_argument("--seed", type=int, default=random.randrange(10000))
    parser.add_argument("--every-round", action="store_true")
    args = parser.parse_args()
    if (args.display or args.home) and args.lanes != 1:
        parser.error("--display and --home go with one lane")
    os.makedirs(args.out, exist_ok=True)
    tools = {"app": os.path.join(args.build, "src/app/hoopwright"),
             "probe": os.path.join(args.build, "tests/e2e/linux/x11_probe"),
             "check": os.path.join(args.build, "tests/e2e/linux/saved_file_check")}
    for path in tools.values():
        if not os.access(path, os.X_OK):
            sys.exit(f"missing {path} (build {args.build} first: ./dev test native)")

    print(f"kill -9 during save bursts: {args.rounds} rounds on {args.lanes} lane(s), seed {args.seed} "
          f"(--seed repeats a run); logs in {args.out}", flush=True)
    start = time.monotonic()
    share = -(-args.rounds // args.lanes)
    lanes = [Lane(n + 1, min(share, args.rounds - n * share), args, tools)
             for n in range(args.lanes) if args.rounds - n * share > 0]
    failed_lanes = []

    def run(lane):
        try:
            lane.run()
        except Exception as error:  # a lane that could not run fails the whole
            failed_lanes.append(f"lane {lane.n}: {error}")

    threads = [threading.Thread(target=run, args=(lane,)) for lane in lanes]
    for thread in threads:
        thread.start()
        time.sleep(1)  # one X server at a time picks its display number
    for thread in threads:
        thread.join()

    rows = [row for lane in lanes for row in lane.rows]
    killed = [r for r in rows if r["file"] != "NOWINDOW"]
    in_burst = [r for r in killed if r["saved"] or r["tmp"] != "none"]
    failures = list(failed_lanes)

    def must(what, bad):
        if bad:
            failures.append(f"{what}: rounds {', '.join(r['round'] for r in bad)}")

    must("a torn or missing file", [r for r in killed if r["file"] not in ("on", "off")])
    must("a .tmp that is not a prefix of a version", [r for r in killed if r["tmp"].startswith("torn")])
    must("other files in the folder", [r for r in killed if r["others"] != "-"])
    must("keys left down after F1 was let go", [r for r in killed if r["down"] != "-"])
    if args.every_round:
        must("no window", [r for r in rows if r["file"] == "NOWINDOW"])
        must("the program did not save during the round", [r for r in killed if not r["saved"]])
    elif len(in_burst) < args.rounds:
        failures.append(f"only {len(in_burst)} of {args.rounds} kills hit a save burst")

    tmp_left = [r for r in killed if r["tmp"] != "none"]
    print(f"\nrounds: {len(rows)} ({len(killed)} killed, {len(rows) - len(killed)} without a window) "
          f"in {time.monotonic() - start:.0f} s")
    print(f"file after the kill: {sum(r['file'] == 'on' for r in killed)} complete 'on', "
          f"{sum(r['file'] == 'off' for r in killed)} complete 'off'")
    print(f"kills during a save burst: {len(in_burst)}; stray .tmp left after {len(tmp_left)}")
    for failure in failures:
        print(f"FAIL: {failure}")
    print("kill_during_saves: " + ("FAIL" if failures else "PASS"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
