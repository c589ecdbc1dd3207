"""Slow-head benchmark (started by bench/slowheads/run.sh inside a network
namespace with only loopback): for each program and descriptor limit, a crowd
of connections that send part of a request head and wait, each reopened as
soon as it is cut, beside a genuine client polling the state every 1.5 s.

A poll is a fresh connection with a whole request (curl, Connection: close);
it counts as answered when a 200 arrives within POLL_LIMIT seconds. The crowd
runs WARM_UP seconds before the first poll."""
import os
import re
import resource
import selectors
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

CROWD = 5000
LIMITS = [1024, 65536]
WARM_UP = 5
POLLS = 20
POLL_EVERY = 1.5
POLL_LIMIT = 5
PART = b"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:1\r\n"
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def descriptors(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return -1


class Crowd:
    """CROWD non-blocking connections; each sends PART once made and is
    reopened when the program ends it (or the connect fails)."""

    def __init__(self, port, n):
        self.port, self.sel = port, selectors.DefaultSelector()
        self.opened = self.cut = 0
        for _ in range(n):
            self.open()

    def open(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", self.port))
        self.sel.register(s, selectors.EVENT_WRITE, False)
        self.opened += 1

    def reopen(self, s):
        self.sel.unregister(s)
        s.close()
        self.open()

    def run(self, until):
        while time.monotonic() < until:
            for key, _ in self.sel.select(0.05):
                s = key.fileobj
                if not key.data:  # connecting
                    if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR):
                        self.reopen(s)
                        continue
                    try:
                        s.send(PART)
                    except OSError:
                        self.reopen(s)
                        continue
                    self.sel.modify(s, selectors.EVENT_READ, True)
                else:  # the program answered (an error) or ended it
                    self.cut += 1
                    self.reopen(s)

    def close(self):
        for key in list(self.sel.get_map().values()):
            key.fileobj.close()
        self.sel.close()


def poll(port, token):
    """One state poll by curl: (answered, seconds)."""
    t0 = time.monotonic()
    r = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-m", str(POLL_LIMIT),
                        "-H", "Connection: close", "-H", f"X-Token: {token}",
                        f"http://127.0.0.1:{port}/api/state"], capture_output=True, text=True)
    return r.stdout.strip() == "200", time.monotonic() - t0


def start(binary, limit, home):
    def lower():
        resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))
    env = {"HOME": home, "XDG_CONFIG_HOME": "", "PATH": "/usr/bin:/bin", "BROWSER": "/bin/true"}
    p = subprocess.Popen([binary, "--no-browser", "--port", "0"], env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True, preexec_fn=lower)
    m = re.search(r"127\.0\.0\.1:(\d+)/#([0-9a-f]+)", p.stdout.readline())
    if not m:
        p.kill()
        sys.exit(f"{binary} printed no banner")
    return p, int(m.group(1)), m.group(2)


def measure(binary, limit):
    home = tempfile.mkdtemp(prefix="slowheads-")
    p, port, token = start(binary, limit, home)
    try:
        crowd = Crowd(port, CROWD)
        results = []
        held = []
        t0 = time.monotonic()
        end = t0 + WARM_UP + POLLS * POLL_EVERY + POLL_LIMIT

        def poller():
            for i in range(POLLS):
                time.sleep(max(0.0, t0 + WARM_UP + i * POLL_EVERY - time.monotonic()))
                results.append(poll(port, token))
                held.append(descriptors(p.pid))

        th = threading.Thread(target=poller)
        th.start()
        crowd.run(t0 + WARM_UP)
        cpu0, cut0, w0 = cpu_seconds(p.pid), crowd.cut, time.monotonic()
        crowd.run(end)
        th.join()
        cpu = (cpu_seconds(p.pid) - cpu0) / (time.monotonic() - w0) * 100
        cuts = (crowd.cut - cut0) / (time.monotonic() - w0)
        crowd.close()
    finally:
        p.kill()
        p.wait()
        shutil.rmtree(home, ignore_errors=True)
    times = [t for ok, t in results if ok]
    return {
        "answered": f"{len(times)} of {len(results)}",
        "median": f"{statistics.median(times) * 1000:.0f}" if times else "-",
        "slowest": f"{max(times) * 1000:.0f}" if times else "-",
        "cuts": f"{cuts:.0f}",
        "cpu": f"{cpu:.0f}",
        "fds": f"{max(held)}",
    }


def main():
    # The higher limit is 65,536 where this process may raise its hard limit
    # that far, else its own hard limit.
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    if hard != resource.RLIM_INFINITY and hard < 65536:
        LIMITS[-1] = hard
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(CROWD * 2 + 1024, LIMITS[-1]), LIMITS[-1]))
    programs = sys.argv[1:]
    names = ["this tree", "other"][:len(programs)]
    print(f"{CROWD} slow heads reopened as cut; {POLLS} state polls 1.5 s apart, answered within {POLL_LIMIT} s")
    head = f"{'limit':>6}  {'program':<10} {'answered':>9} {'median ms':>10} {'slowest ms':>11} " \
           f"{'cuts/s':>7} {'CPU %':>6} {'fds held':>9}"
    print(head)
    for limit in LIMITS:
        for name, binary in zip(names, programs):
            r = measure(binary, limit)
            print(f"{limit:>6}  {name:<10} {r['answered']:>9} {r['median']:>10} {r['slowest']:>11} "
                  f"{r['cuts']:>7} {r['cpu']:>6} {r['fds']:>9}", flush=True)
    for name, binary in zip(names, programs):
        print(f"{name}: {binary}")


if __name__ == "__main__":
    main()
