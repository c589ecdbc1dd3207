#!/usr/bin/python3 -I
"""Sweep benchmark: a deep scan of the lab's /22 (1,021 candidates, a few live
hosts) by the real program, once resolving the neighbours first (the
program's way) and once knocking every candidate (VANTIRO_FULL_SWEEP=1), side
by side with another build's deep scan (--base-bin, such as main's), nmap's
ARP ping of the same addresses (nmap -sn -PR) and nmap's TCP sweep of the
same addresses and ports with the same parallelism and time-out. Runs as
root; everything happens in network namespaces of its own.

    bench/sweep/run.py [--bin build/vantiro] [--base-bin OTHER/vantiro] [--runs N]
                       [--no-nmap] [--no-nmap-tcp] [--no-full] [--env NAME=VALUE]

Prints, for each run and program: the whole deep scan (from POST
/api/scan?deep=1 until it has finished) with its CPU time and the process's
peak RSS, the sweep phase within it (after the listeners) against the full
sweep's floor (ceil(knocks / 200) x 0.7 s), the records the scan left and its
progress at the end (done/total); then the medians side by side. nmap's TCP
sweep takes minutes.
"""
import argparse
import json
import math
import os
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "lab"))

import sweep_lab as sl  # noqa: E402
from lab import Lab, wait_for  # noqa: E402

PORTS = "80,443,554,8080,22,23,5960,9100"


WIRE = os.path.join(ROOT, "bench", "presence", "wire.py")


def start_counter(scanner):
    """Counts the frames the scanner's interface sends (bench/presence/wire.py)."""
    p = scanner.spawn([sl.PYTHON, "-I", WIRE, "count", "en0"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                      text=True)
    if p.stdout.readline().strip() != "ready":
        raise SystemExit("the frame counter did not start")
    return p


def stop_counter(p):
    p.stdin.close()
    out = json.loads(p.stdout.readline())
    p.wait(10)
    return out


# A deep scan starts once the system's neighbour table holds fewer entries
# than this, or after QUIET_WAIT seconds whatever it holds.
QUIET_ENTRIES = 64
QUIET_WAIT = 60


def wait_quiet():
    """Waits for the shared neighbour table to empty (see QUIET_ENTRIES); the seconds waited."""
    t0 = time.monotonic()
    while sl.neighbour_table()[0] >= QUIET_ENTRIES and time.monotonic() - t0 < QUIET_WAIT:
        time.sleep(0.5)
    return time.monotonic() - t0


def run_vantiro(lab, scanner, binary, env=None):
    sl.flush_neighbours(scanner)
    app = lab.start_vantiro(scanner, args=["--no-browser"], binary=binary, env=env)
    try:
        first = app.wait_scan_done(timeout=60)
        pid = app.proc.pid
        rss_before = sl.proc_peak_rss_kib(pid)
        waited = wait_quiet()
        table_before = sl.neighbour_table()[0]
        counter = start_counter(scanner)
        cpu0 = sl.proc_cpu_seconds(pid)
        with sl.TableWatch(scanner) as table:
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
        wire = stop_counter(counter)
        cpu = sl.proc_cpu_seconds(pid) - cpu0
        rss = sl.proc_peak_rss_kib(pid)
        records = sorted(d["ip"] for d in app.api("GET", "/api/state")["devices"])
        return {"sweep_wall": end - (sweep_start or end), "scan_wall": end - t0, "cpu": cpu, "rss_kib": rss,
                "rss_before_kib": rss_before, "listen_wall": (sweep_start or end) - t0,
                "table_before": table_before, "waited": waited, "table_most": table.most, "table_refused": table.refused,
                "table_own": table.own, "table_others": table.others,
                "arp": wire["arp_broadcast"] + wire["arp_unicast"], "arp_for": len(wire["arp_for"]),
                "syn": wire["syn"], "syn_to": len(wire["syn_to"]),
                "done": s["done"], "total": s["total"], "records": records}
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


HEAD = (f"{'run':>3}  {'tool':<14} {'scan s':>7} {'cpu s':>6} {'peak RSS MiB':>12} {'sweep s':>8} "
        f"{'records':>7} {'done/total':>10}  notes")


def print_vantiro(i, tool, v, floor, base=None):
    same = ""
    if base is not None:
        extra, missing = set(v["records"]) - set(base["records"]), set(base["records"]) - set(v["records"])
        same = "; same records as the base" if not extra and not missing else \
            f"; records beside the base: +{sorted(extra)} -{sorted(missing)}"
    print(f"{i:>3}  {tool:<14} {v['scan_wall']:>7.2f} {v['cpu']:>6.2f} {v['rss_kib'] / 1024:>12.1f} "
          f"{v['sweep_wall']:>8.2f} {len(v['records']):>7} {str(v['done']) + '/' + str(v['total']):>10}  "
          f"listening phase {v['listen_wall']:.2f} s; sweep {100 * (v['sweep_wall'] / floor - 1):+.1f}% "
          f"vs the full sweep's floor; peak RSS before the scan {v['rss_before_kib'] / 1024:.1f} MiB; "
          f"sent {v['arp']} ARP requests for {v['arp_for']} addresses, {v['syn']} SYNs to {v['syn_to']} hosts; "
          f"system neighbour table {v['table_before']} entries before (after {v['waited']:.0f} s waiting), at most {v['table_most']} during "
          f"(the scanner's at most {v['table_own']}, other namespaces' at most {v['table_others']}), "
          f"{v['table_refused']} refused"
          f"{'' if v['done'] == v['total'] else '; DONE IS NOT TOTAL'}{same}")


def print_nmap(i, tool, n, what):
    print(f"{i:>3}  {tool:<14} {n['wall']:>7.2f} {n['cpu']:>6.2f} {n['rss_kib'] / 1024:>12.1f} {'-':>8} "
          f"{n['hits']:>7} {'-':>10}  {what}")


def median(values):
    v = sorted(values)
    return v[len(v) // 2] if len(v) % 2 else (v[len(v) // 2 - 1] + v[len(v) // 2]) / 2


def print_summary(results):
    """Medians over the runs, each tool's whole scan beside the first's; then
    the same over the runs in which the neighbour table refused no entry."""
    if not results:
        return
    print(f"\nmedians over {len(next(iter(results.values())))} run(s): whole deep scan (nmap: its whole run)")
    first = next(iter(results))
    ref = median([r["wall"] for r in results[first]])
    for tool, rows in results.items():
        wall = median([r["wall"] for r in rows])
        cpu = median([r["cpu"] for r in rows])
        rss = median([r["rss_kib"] for r in rows]) / 1024
        beside = "" if tool == first else f"  {wall - ref:+.2f} s ({100 * (wall / ref - 1):+.1f}%) beside {first}"
        print(f"  {tool:<14} {wall:>7.2f} s  cpu {cpu:.2f} s  peak RSS {rss:.1f} MiB{beside}")
    print("the same over the runs in which the system's neighbour table refused no entry during the scan:")
    for tool, rows in results.items():
        if rows[0]["refused"] is None:
            continue  # nmap resolves by raw ARP, outside the table
        clean = [r for r in rows if not r["refused"]]
        walls = ", ".join(f"{r['wall']:.2f}" for r in rows)
        if clean:
            print(f"  {tool:<14} {median([r['wall'] for r in clean]):>7.2f} s over {len(clean)} of {len(rows)} runs"
                  f"  (every run: {walls} s)")
        else:
            print(f"  {tool:<14} no such run (every run: {walls} s)")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=os.path.join(ROOT, "build", "vantiro"))
    ap.add_argument("--base-bin", help="another build (such as main's) whose deep scan stands beside")
    ap.add_argument("--runs", type=int, default=1)
    ap.add_argument("--no-nmap", action="store_true", help="only the program (quick comparisons of builds)")
    ap.add_argument("--no-nmap-tcp", action="store_true", help="leave out nmap's TCP sweep (minutes)")
    ap.add_argument("--no-full", action="store_true", help="leave out the program's full sweep (VANTIRO_FULL_SWEEP=1)")
    ap.add_argument("--env", action="append", default=[], help="NAME=VALUE for the program (and the base)")
    a = ap.parse_args()
    a.bin = os.path.abspath(a.bin)  # the program starts in a folder of its own
    a.base_bin = a.base_bin and os.path.abspath(a.base_bin)
    results = {}

    def keep(tool, wall, cpu, rss_kib, refused=None):  # refused: None where the table was not watched
        results.setdefault(tool, []).append({"wall": wall, "cpu": cpu, "rss_kib": rss_kib, "refused": refused})

    with Lab("vw") as lab:
        scanner, _, _ = sl.build(lab)
        knocks = len(sl.candidates()) * 8
        floor = math.ceil(knocks / 200) * 0.7
        print(f"lab: {len(sl.candidates())} candidates, {knocks} knocks, {len(sl.HOSTS)} live hosts; "
              f"floor ceil({knocks}/200) x 0.7 s = {floor:.1f} s")
        print(f"program {a.bin}" + (f"; base {a.base_bin}" if a.base_bin else ""))
        print(HEAD)
        env = dict(e.split("=", 1) for e in a.env)
        for i in range(1, a.runs + 1):
            v = run_vantiro(lab, scanner, a.bin, env)
            b = run_vantiro(lab, scanner, a.base_bin, env) if a.base_bin else None
            print_vantiro(i, "vantiro", v, floor, b)
            keep("vantiro", v["scan_wall"], v["cpu"], v["rss_kib"], v["table_refused"])
            if b is not None:
                print_vantiro(i, "base", b, floor)
                keep("base", b["scan_wall"], b["cpu"], b["rss_kib"], b["table_refused"])
            if not a.no_full:
                f = run_vantiro(lab, scanner, a.bin, {**env, "VANTIRO_FULL_SWEEP": "1"})
                print_vantiro(i, "vantiro full", f, floor, b)
                keep("vantiro full", f["scan_wall"], f["cpu"], f["rss_kib"], f["table_refused"])
            if a.no_nmap:
                continue
            n = run_nmap_arp(lab, scanner)
            print_nmap(i, "nmap -sn -PR", n, "hosts up (address resolution only, no ports)")
            keep("nmap -sn -PR", n["wall"], n["cpu"], n["rss_kib"])
            if a.no_nmap_tcp:
                continue
            n = run_nmap(lab, scanner)
            print_nmap(i, "nmap -sT", n, "hosts with an open port")
            keep("nmap -sT", n["wall"], n["cpu"], n["rss_kib"])
        print_summary(results)
        print("\nscan s = the whole deep scan, from POST /api/scan?deep=1 until the state shows it finished (polled "
              "every 0.1 s); sweep s = its part after the listeners (knocks, web probes, ARP merge); records = the "
              "devices the state holds after it (nmap: hosts up or with an open port); CPU counts the whole deep scan "
              "(the state polls of this script included); peak RSS is the process's life-time peak. The kernel keeps one "
              "neighbour table for every namespace: entries that other labs on this machine hold at the same time "
              "press on it, and a resolution that gave up while it was near full or refusing is knocked instead.")


if __name__ == "__main__":
    main()
