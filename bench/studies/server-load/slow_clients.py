#!/usr/bin/env python3
"""The information server beside slow clients, on loopback.

Starts the real hoopwright-info-server on a free 127.0.0.1 port and, for a
bounded time, keeps three kinds of slow client on it:
  - big heads: connections that send a request head of 64 KiB in 4 KiB
    pieces, 50 ms apart (the server may answer and close at any point);
  - stalled heads: connections that send an unfinished head (default just
    under 16 KiB, the server's limit), then one byte a second;
  - idle: connections that send nothing.
Each one that the server closes is opened again. Meanwhile a prober asks
GET /api/software/3 on a new connection every 50 ms and times it, and the
server's memory (VmRSS) and threads are sampled. At the end the server gets
SIGTERM with every slow client still connected, and the time it takes to end
is measured. A benchmark: it prints figures, and fails only when the server
dies, a GET is not answered 200 with the record, or the server does not end.

  bench/studies/server-load/slow_clients.py <server binary> [seconds=20] [big=8] [stalled=1000] [idle=200]
                             [stalled head bytes=16184]
"""
import multiprocessing
import os
import resource
import selectors
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
GET = b"GET /api/software/3 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def thread_count(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


class SlowClients:
    """Keeps `counts` slow connections of each kind open, reopening closed ones."""

    def __init__(self, port, counts, stalled_bytes):
        self.port = port
        self.stalled_bytes = stalled_bytes
        self.counts = counts
        self.selector = selectors.DefaultSelector()
        self.conns = {}  # socket -> state dict
        self.closed_by_server = {kind: 0 for kind in counts}
        self.replies = {}  # status line -> count
        self.stop = threading.Event()

    def open(self, kind):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        try:
            s.connect(("127.0.0.1", self.port))
        except BlockingIOError:
            pass
        except OSError:
            s.close()
            return False
        if kind == "big":
            payload = b"GET /api/software/3 HTTP/1.1\r\nX-Big: " + b"a" * (64 * 1024)
        elif kind == "stalled":
            payload = b"GET /api/software/3 HTTP/1.1\r\nX-Slow: " + b"a" * (self.stalled_bytes - 38)
        else:
            payload = b""
        state = {"kind": kind, "payload": payload, "sent": 0, "next": time.monotonic(), "got": b""}
        self.conns[s] = state
        self.selector.register(s, selectors.EVENT_READ)
        return True

    def pump(self, now):
        for s, st in list(self.conns.items()):
            if now < st["next"]:
                continue
            kind = st["kind"]
            if kind == "big":
                piece, pause = 4096, 0.05
            elif kind == "stalled":
                piece, pause = (len(st["payload"]) if st["sent"] == 0 else 1), 1.0
            else:
                continue
            chunk = st["payload"][st["sent"]:st["sent"] + piece] or b"a"
            try:
                st["sent"] += s.send(chunk)
            except (BlockingIOError, InterruptedError):
                pass
            except OSError:
                self.drop(s, by_server=True)
                continue
            st["next"] = now + pause

    def drop(self, s, by_server):
        st = self.conns.pop(s)
        self.selector.unregister(s)
        s.close()
        if by_server:
            self.closed_by_server[st["kind"]] += 1
            if st["got"]:
                line = st["got"].split(b"\r\n", 1)[0].decode(errors="replace")
                self.replies[line] = self.replies.get(line, 0) + 1

    def run(self):
        for kind, n in self.counts.items():
            for _ in range(n):
                self.open(kind)
        while not self.stop.is_set():
            for key, _ in self.selector.select(timeout=0.02):
                s = key.fileobj
                try:
                    data = s.recv(65536)
                except (BlockingIOError, InterruptedError):
                    continue
                except OSError:
                    data = b""
                if data:
                    self.conns[s]["got"] += data[:256]
                else:
                    kind = self.conns[s]["kind"]
                    self.drop(s, by_server=True)
                    if not self.stop.is_set():
                        self.open(kind)
            self.pump(time.monotonic())

    def close_all(self):
        for s in list(self.conns):
            self.drop(s, by_server=False)


def probe(port, results, stop, expected_body):
    """Runs in a process of its own: the slow clients' loop does not delay it."""
    while not stop.is_set():
        start = time.monotonic()
        ok = False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
                s.sendall(GET)
                got = b""
                while b"\r\n\r\n" not in got or len(got) < got.index(b"\r\n\r\n") + 4 + len(expected_body):
                    data = s.recv(65536)
                    if not data:
                        break
                    got += data
                ok = got.startswith(b"HTTP/1.1 200 ") and got.endswith(expected_body)
        except OSError:
            ok = False
        results.put((time.monotonic() - start, ok))
        stop.wait(0.05)
    results.put(None)


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    server = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20
    counts = {
        "big": int(sys.argv[3]) if len(sys.argv) > 3 else 8,
        "stalled": int(sys.argv[4]) if len(sys.argv) > 4 else 1000,
        "idle": int(sys.argv[5]) if len(sys.argv) > 5 else 200,
    }
    stalled_bytes = int(sys.argv[6]) if len(sys.argv) > 6 else 16 * 1024 - 200
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    if sum(counts.values()) + 64 > hard:
        print(f"the descriptor limit ({hard}) is too low for {sum(counts.values())} connections")
        return 2

    proc = subprocess.Popen([server, "--listen", "127.0.0.1", "--port", "0", "--records",
                             os.path.join(ROOT, "server", "records.json")],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    failed = []
    try:
        line = proc.stdout.readline()
        if not line.startswith("listening on http://127.0.0.1:"):
            print("the server did not start:", line)
            return 1
        port = int(line.rsplit(":", 1)[1])

        # The expected body, from a quiet server.
        with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
            s.sendall(GET)
            got = b""
            while b"\r\n\r\n" not in got:
                got += s.recv(65536)
            head, body = got.split(b"\r\n\r\n", 1)
            length = int([h.split(b":")[1] for h in head.split(b"\r\n") if h.lower().startswith(b"content-length")][0])
            while len(body) < length:
                body += s.recv(65536)
        quiet_rss = rss_kib(proc.pid)

        clients = SlowClients(port, counts, stalled_bytes)
        client_thread = threading.Thread(target=clients.run)
        client_thread.start()
        result_queue = multiprocessing.Queue()
        stop_probe = multiprocessing.Event()
        prober = multiprocessing.Process(target=probe, args=(port, result_queue, stop_probe, body))
        prober.start()
        samples = []
        end = time.monotonic() + seconds
        while time.monotonic() < end and proc.poll() is None:
            samples.append((rss_kib(proc.pid), thread_count(proc.pid), len(clients.conns)))
            time.sleep(0.5)
        stop_probe.set()
        results = []
        while (result := result_queue.get(timeout=30)) is not None:
            results.append(result)
        prober.join()

        # SIGTERM with every slow client still connected.
        open_at_stop = len(clients.conns)
        signalled = time.monotonic()
        proc.send_signal(signal.SIGTERM)
        try:
            status = proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            status = None
        stop_s = time.monotonic() - signalled
        clients.stop.set()
        client_thread.join()
        clients.close_all()

        times = [t * 1000 for t, ok in results]
        bad = sum(1 for _, ok in results if not ok)
        print(f"slow clients: {counts['big']} sending 64 KiB heads, {counts['stalled']} stalled heads "
              f"of {stalled_bytes} bytes, {counts['idle']} idle; {seconds:.0f} s")
        print(f"GET /api/software/3 on a new connection every 50 ms: {len(times)} asked, {bad} failed; "
              f"ms p50 {percentile(times, 50):.2f}  p99 {percentile(times, 99):.2f}  max {max(times):.2f}")
        peak_rss = max(s[0] for s in samples)
        print(f"server VmRSS: quiet {quiet_rss} kB, peak {peak_rss} kB (+{peak_rss - quiet_rss} kB), "
              f"last {samples[-1][0]} kB; threads max {max(s[1] for s in samples)}; "
              f"slow connections open max {max(s[2] for s in samples)}")
        print("closed by the server:", ", ".join(f"{k} {v}" for k, v in clients.closed_by_server.items()),
              "; their replies:", clients.replies or "none")
        print(f"SIGTERM with {open_at_stop} slow connections open: ended after {stop_s * 1000:.0f} ms, "
              f"exit code {status}")
        if bad:
            failed.append(f"{bad} GETs failed")
        if status != 0:
            failed.append(f"exit code {status} after SIGTERM")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    for f in failed:
        print("FAIL:", f)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
