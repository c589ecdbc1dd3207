#!/usr/bin/python3 -I
"""Soak benchmark: the program's idle memory across a deep scan every EVERY
seconds for MINUTES minutes, in the deep-scan lab of the sweep tests (web
pages on plain and TLS ports, so every scan makes web-probe threads that
speak TLS), side by side with another build of the program (today's main).

    bench/soak/run.py [--bin build/vantiro] [--peer /work/main/build/vantiro]
                      [--minutes 8] [--every 30]

Both programs run at once, each in a lab of its own. Before every deep scan
(the program idle, the last scan ended) it reads VmRSS of each; it prints
them per scan, then for each the first and last reading, the growth between
the second and the last (the first scan warms the caches), and the growth
per scan fitted over all readings. Runs as root; everything happens in
network namespaces of its own.
"""
import argparse
import os
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "lab"))

import sweep_lab as sl  # noqa: E402
from lab import Lab  # noqa: E402


def soak(prefix, binary, minutes, every, out):
    with Lab(prefix) as lab:
        scanner, _, _ = sl.build(lab)
        app = lab.start_vantiro(scanner, args=["--no-browser"], binary=binary)
        state = app.wait_scan_done(timeout=60)
        end = time.monotonic() + minutes * 60
        while time.monotonic() < end:
            start = time.monotonic()
            app.api("POST", "/api/ping")
            out.append(sl.proc_status_kib(app.proc.pid, "VmRSS"))
            app.api("POST", "/api/scan", query={"deep": "1"})
            state = app.wait_scan_done(timeout=120, since=state["scan"]["finished"])
            while time.monotonic() < start + every:
                app.api("POST", "/api/ping")
                time.sleep(min(5, max(0, start + every - time.monotonic())))
        app.api("POST", "/api/ping")
        out.append(sl.proc_status_kib(app.proc.pid, "VmRSS"))


def slope(ys):
    n = len(ys)
    if n < 2:
        return 0.0
    mx, my = (n - 1) / 2, sum(ys) / n
    return sum((i - mx) * (y - my) for i, y in enumerate(ys)) / sum((i - mx) ** 2 for i in range(n))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=os.path.join(ROOT, "build", "vantiro"))
    ap.add_argument("--peer", default="/work/main/build/vantiro")
    ap.add_argument("--minutes", type=float, default=8)
    ap.add_argument("--every", type=float, default=30)
    a = ap.parse_args()
    runs = {"this build": (a.bin, []), "peer": (a.peer, [])}
    threads = [threading.Thread(target=soak, args=(p, b, a.minutes, a.every, out))
               for p, (b, out) in zip(("ka", "kb"), runs.values())]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print(f"idle VmRSS (KiB) before each deep scan, one every {a.every:.0f} s for {a.minutes:g} min")
    print(f"{'scan':>4}  {'this build':>10}  {'peer':>10}")
    mine, peer = runs["this build"][1], runs["peer"][1]
    for i in range(max(len(mine), len(peer))):
        cell = lambda xs: f"{xs[i]:>10}" if i < len(xs) else f"{'':>10}"
        print(f"{i:>4}  {cell(mine)}  {cell(peer)}")
    for name, (binary, ys) in runs.items():
        if len(ys) < 3:
            print(f"{name}: too few readings")
            continue
        print(f"{name} ({binary}): first {ys[0]} KiB, last {ys[-1]} KiB, second to last {ys[-1] - ys[1]:+d} KiB, "
              f"fitted {slope(ys):+.1f} KiB per scan over {len(ys) - 1} scans")


if __name__ == "__main__":
    main()
