#!/usr/bin/python3 -I
"""Sweep benchmark: a deep scan of the lab's /22 (1,021 candidates, a few live
hosts) by the real program, once resolving the neighbours first (the
program's way) and once knocking every candidate (VANTIRO_FULL_SWEEP=1), side
by side with nmap's ARP ping of the same addresses (nmap -sn -PR) and nmap's
TCP sweep of the same addresses and ports with the same parallelism and
time-out. Runs as root; everything happens in network namespaces of its own.

    bench/sweep/run.py [--bin build/vantiro] [--runs N] [--no-nmap] [--no-nmap-tcp]

Prints, for each run: wall time, CPU time and peak RSS of each, and the full
sweep's wall time against its floor (ceil(knocks / 200) x 0.7 s). nmap's TCP
sweep takes minutes.
"""
import argparse
import math
import os
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "lab"))

import sweep_lab as sl  # noqa: E402
from lab import Lab, wait_for  # noqa: E402

PORTS = "80,443,554,8080,22,23,5960,9100"


def run_vantiro(lab, scanner, binary, env=None):
    sl.flush_neighbours(scanner)
    app = lab.start_vantiro(scanner, args=["--no-browser"], binary=binary, env=env)
    try:
        first = app.wait_scan_done(timeout=60)
        pid = app.proc.pid
        rss_before = sl.proc_peak_rss_kib(pid)
        cpu0 = sl.proc_cpu_seconds(pid)
        t0 = time.monotonic()
        app.api("POST", "/api/scan", query={"deep": "1"})
        sweep_start = None
        while True:
            s = app.api("GET", "/api/state")["scan"]
            now = time.monotonic()
            if sweep_start is None and s["phase"] == "Checking every address":
                sweep_start = now
            if not s["running"] and s.get("finished") != first["scan"]["finished"]:
                break
            time.sleep(0.1)
        end = time.monotonic()
        cpu = sl.proc_cpu_seconds(pid) - cpu0
        rss = sl.proc_peak_rss_kib(pid)
        devices = len(app.api("GET", "/api/state")["devices"])
        return {"sweep_wall": end - (sweep_start or t0), "scan_wall": end - t0, "cpu": cpu, "rss_kib": rss,
                "rss_before_kib": rss_before,
                "done": s["done"], "total": s["total"], "devices": devices}
    finally:
        app.stop()


def timed_nmap(lab, scanner, args, marker, timeout):
    """nmap over the lab's candidates with fresh neighbours: (wall, cpu, peak
    RSS KiB, lines of its grepable output that hold `marker`)."""
    sl.flush_neighbours(scanner)
    targets = os.path.join(lab.tmp, "targets.txt")
    with open(targets, "w") as f:
        f.write("\n".join(sl.candidates()) + "\n")
    out = os.path.join(lab.tmp, "nmap.txt")
    r = scanner.run(["/usr/bin/time", "-f", "TIME %e %U %S %M", "nmap", *args, "-n", "-iL", targets, "-oG", out],
                    timeout=timeout)
    line = [l for l in r.stderr.splitlines() if l.startswith("TIME ")][-1].split()
    with open(out) as f:
        hits = sum(1 for l in f if marker in l)
    return {"wall": float(line[1]), "cpu": float(line[2]) + float(line[3]), "rss_kib": int(line[4]), "hits": hits}


def run_nmap(lab, scanner):
    return timed_nmap(lab, scanner, ["-sT", "-Pn", "--max-parallelism", "200", "--max-rtt-timeout", "700ms",
                                     "-p", PORTS], "/open/", 1200)


def run_nmap_arp(lab, scanner):
    return timed_nmap(lab, scanner, ["-sn", "-PR"], "Status: Up", 600)


def print_vantiro(i, tool, v, floor):
    print(f"{i:>3}  {tool:<12} {v['sweep_wall']:>8.2f} {v['cpu']:>7.2f} {v['rss_kib'] / 1024:>13.1f}  "
          f"sweep {v['sweep_wall']:.2f} s ({100 * (v['sweep_wall'] / floor - 1):+.1f}% vs the full sweep's floor); "
          f"whole deep scan {v['scan_wall']:.2f} s; peak RSS before it {v['rss_before_kib'] / 1024:.1f} MiB; "
          f"progress {v['done']}/{v['total']}; {v['devices']} devices")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=os.path.join(ROOT, "build", "vantiro"))
    ap.add_argument("--runs", type=int, default=1)
    ap.add_argument("--no-nmap", action="store_true", help="only the program (quick comparisons of builds)")
    ap.add_argument("--no-nmap-tcp", action="store_true", help="leave out nmap's TCP sweep (minutes)")
    ap.add_argument("--env", action="append", default=[], help="NAME=VALUE for the program")
    a = ap.parse_args()
    with Lab("vw") as lab:
        scanner, _, _ = sl.build(lab)
        knocks = len(sl.candidates()) * 8
        floor = math.ceil(knocks / 200) * 0.7
        print(f"lab: {len(sl.candidates())} candidates, {knocks} knocks, {len(sl.HOSTS)} live hosts; "
              f"floor ceil({knocks}/200) x 0.7 s = {floor:.1f} s")
        print(f"{'run':>3}  {'tool':<12} {'wall s':>8} {'cpu s':>7} {'peak RSS MiB':>13}  notes")
        env = dict(e.split("=", 1) for e in a.env)
        for i in range(1, a.runs + 1):
            print_vantiro(i, "vantiro", run_vantiro(lab, scanner, a.bin, env), floor)
            print_vantiro(i, "vantiro full", run_vantiro(lab, scanner, a.bin, {**env, "VANTIRO_FULL_SWEEP": "1"}), floor)
            if a.no_nmap:
                continue
            n = run_nmap_arp(lab, scanner)
            print(f"{i:>3}  {'nmap -sn -PR':<12} {n['wall']:>8.2f} {n['cpu']:>7.2f} {n['rss_kib'] / 1024:>13.1f}  "
                  f"{n['hits']} hosts up (address resolution only, no ports)")
            if a.no_nmap_tcp:
                continue
            n = run_nmap(lab, scanner)
            print(f"{i:>3}  {'nmap -sT':<12} {n['wall']:>8.2f} {n['cpu']:>7.2f} {n['rss_kib'] / 1024:>13.1f}  "
                  f"{n['hits']} hosts with an open port")
        print("vantiro wall = the sweep phase (resolution, knocks, web probes, ARP merge); its CPU counts the whole deep scan "
              "(listening phase and the state polls of this script included); peak RSS is the process's life-time peak.")


if __name__ == "__main__":
    main()
