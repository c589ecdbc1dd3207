"""Presence benchmark (started by bench/presence/run.sh): what checking the
known neighbours adds to a quick scan when the store holds 5,000 devices,
beside the same quick scan with an empty store, and beside another build
(such as main's) that does not check them. Measures through the HTTP API and
on the wire only.

The scanner namespace sits at 198.18.4.1 on a /22 (a bridge, with a "crowd"
namespace that can answer address resolution for any address of it, each
with a hardware address of its own). A /22 holds 1,021 hosts beside the
scanner, and the kernel keeps one neighbour table of 1,024 entries for the
whole system, so the 5,000 known devices are: every host of the /22 (1,021)
and 3,979 learnt on a /19 the scanner has since left. Both come into the store
through permanent neighbour entries that one quick scan merges; then the /19's
interface goes (its devices stay in the store, on no network of the scanner)
and, but in the "permanent" setup, the /22's entries are removed, so that the
next scan finds the kernel's table as after a deep scan long ago.

Setups, each with a fresh program per build:
  empty      no known device
  answer     the 1,021 known devices of the /22 are all there (the crowd answers)
  silent     none of them is there (nobody answers)
  permanent  their permanent entries stay (the kernel never asks about them)
  wide       (only when asked for) all 5,000 on the /19, which the scanner keeps,
             with their permanent entries, as bench/state seeds its devices:
             every one is asked about. Its entries count against the table of
             the whole system (other labs on the machine see it near full)
             for as long as the setup runs.
Scans of each setup, one after another: "first", "again" at once after it,
and in the answer setup "stale", after every entry of the /22 has been set
stale (what a later tick of the watch finds once the kernel's reachable time
has run out).

For each quick scan (POST /api/scan until the state shows it finished): its
wall time, the program's CPU, the frames its interface sent (datagrams to UDP
port 9, ARP requests broadcast and unicast, everything else), the addresses
they went to that the store did not know, the devices it sighted (their
`seen` moved) and those gone after it, the states of the /22's entries before
it and the system's neighbour table.

Everything runs in namespaces of its own (tests/lab/lab.py); the lab removes
namespaces, processes and temporary folders on exit, on SIGINT/SIGTERM/SIGHUP
and, through its reaper, when this script is killed.
"""
import argparse
import ipaddress
import json
import os
import re
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "lab"))
sys.path.insert(0, HERE)

from lab import PYTHON, Lab, wait_for  # noqa: E402
from wire import hardware_text  # noqa: E402

WIRE = os.path.join(HERE, "wire.py")
NET = ipaddress.ip_network("198.18.4.0/22")
SCANNER = "198.18.4.1"
ELSEWHERE = "198.18.32.1/19"
KNOWN = 5000
SETUPS = ["empty", "answer", "silent", "permanent"]
SETUPS_ON_REQUEST = ["wide"]
TICKS = os.sysconf("SC_CLK_TCK")


LOCAL = 1021  # known devices on the /22 (--local): every host beside the scanner


def local_hosts():
    """The known hosts of the /22: the first LOCAL beside the scanner."""
    return [str(a) for a in NET.hosts() if str(a) != SCANNER][:LOCAL]


def elsewhere_hosts(n):
    """n hosts of the /19 the scanner leaves: 250 per /24 from 198.18.32.2 on."""
    return [f"198.18.{32 + i // 250}.{i % 250 + 2}" for i in range(n)]


# --- the kernel and /proc ----------------------------------------------------------

def table_stats():
    """The system's neighbour table (one for every namespace): entries now and
    the refusals of a full table so far."""
    with open("/proc/net/stat/arp_cache") as f:
        head = f.readline().split()
        rows = [line.split() for line in f if line.strip()]
    entries = int(rows[0][head.index("entries")], 16)
    fulls = sum(int(r[head.index("table_fulls")], 16) for r in rows)
    return entries, fulls


def entry_states(scanner, wanted, dev):
    """How many of the `wanted` addresses' entries on `dev` are in each state."""
    out = scanner.run(["ip", "-4", "neigh", "show", "dev", dev, "nud", "all"]).stdout
    states = {}
    for line in out.splitlines():
        f = line.split()
        if f and f[0] in wanted:
            states[f[-1]] = states.get(f[-1], 0) + 1
    states["none"] = len(wanted) - sum(states.values())
    return {k: v for k, v in sorted(states.items()) if v}


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def ip_batch(lab, scanner, name, lines):
    path = os.path.join(lab.tmp, name)
    with open(path, "w") as f:
        f.write("".join(line + "\n" for line in lines))
    scanner.run(["ip", "-batch", path], check=True)


# --- the program ---------------------------------------------------------------

def scan_block(app):
    status, _, body = app.request("GET", "/api/state")
    if status != 200:
        raise SystemExit(f"state answer {status}")
    at = body.rfind(b'"scan":{')  # the top-level block comes after the devices
    return json.loads(body[at + 7:body.index(b"}", at) + 1])


def devices(app):
    return {d["ip"]: d for d in app.state()["devices"]}


def quick_scan(app):
    """POST /api/scan and polls until the state shows it finished: (wall s, CPU s)."""
    before = scan_block(app).get("finished")
    cpu0 = cpu_seconds(app.proc.pid)
    t0 = time.monotonic()
    app.api("POST", "/api/scan")
    while True:
        s = scan_block(app)
        if not s["running"] and s.get("finished") != before:
            break
        if time.monotonic() - t0 > 120:
            raise SystemExit("the quick scan did not finish in 120 s")
        time.sleep(0.05)
    return time.monotonic() - t0, cpu_seconds(app.proc.pid) - cpu0


def seed(lab, scanner, sink, app, keep_local, wide=False):
    """Brings the store to KNOWN devices (see the file comment); `wide` keeps
    them all on the /19, with their entries."""
    local, far = ([], elsewhere_hosts(KNOWN)) if wide else (local_hosts(), elsewhere_hosts(KNOWN - len(local_hosts())))
    subprocess.run(["ip", "-n", scanner.ns, "link", "add", "en1", "type", "veth", "peer", "name", "s1",
                    "netns", sink.ns], check=True)
    subprocess.run(["ip", "-n", sink.ns, "link", "set", "s1", "up"], check=True)
    ip_batch(lab, scanner, "en1", [f"addr add {ELSEWHERE} dev en1", "link set en1 up"])
    ip_batch(lab, scanner, "seed", [f"neigh add {a} lladdr {hardware_text(a)} dev en1 nud permanent" for a in far]
             + [f"neigh add {a} lladdr {hardware_text(a)} dev en0 nud permanent" for a in local])
    quick_scan(app)
    have = len(app.state()["devices"])
    if not wide:
        scanner.run(["ip", "link", "del", "en1"], check=True)
    if not keep_local:
        scanner.run(["ip", "neigh", "flush", "dev", "en0", "nud", "all"], check=True)
    if have != KNOWN:
        raise SystemExit(f"the seeding scan left {have} devices, not {KNOWN}")


def make_stale(lab, scanner, wanted):
    table = scanner.neighbours()
    ip_batch(lab, scanner, "stale", [f"neigh change {a} lladdr {table[a]} dev en0 nud stale"
                                     for a in wanted if a in table])


# --- the wire ------------------------------------------------------------------

def start_counter(scanner, dev):
    p = scanner.spawn([PYTHON, "-I", WIRE, "count", dev], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    if p.stdout.readline().strip() != "ready":
        raise SystemExit("the frame counter did not start")
    return p


def stop_counter(p):
    p.stdin.close()
    out = p.stdout.readline()
    p.wait(10)
    return json.loads(out)


def start_crowd(crowd, addrs):
    p = crowd.spawn([PYTHON, "-I", WIRE, "answer", "eth0"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    p.stdin.write("".join(a + "\n" for a in addrs))
    p.stdin.close()
    if p.stdout.readline().strip() != "ready":
        raise SystemExit("the crowd did not start")
    return p


# --- one setup -------------------------------------------------------------------

def measure(lab, scanner, app, label, watched, dev="en0"):
    """One quick scan with everything around it; `watched` are the known
    addresses on `dev` whose entries are described."""
    before = devices(app)
    states = entry_states(scanner, watched, dev)
    entries0, fulls0 = table_stats()
    counter = start_counter(scanner, dev)
    wall, cpu = quick_scan(app)
    wire = stop_counter(counter)
    entries1, fulls1 = table_stats()
    after = devices(app)
    targets = set(wire["udp9_to"]) | set(wire["arp_for"])
    return {
        "scan": label, "wall": wall, "cpu": cpu, "wire": wire, "states": states,
        "unknown_targets": sorted(targets - set(before)),
        "sighted": sum(1 for ip, d in after.items() if ip not in before or d.get("seen") != before[ip].get("seen")),
        "gone": sum(1 for d in after.values() if "goneSince" in d), "devices": len(after),
        "table": (entries0, entries1, fulls1 - fulls0),
    }


def run_setup(lab, scanner, sink, crowd, setup, binary):
    scanner.run(["ip", "neigh", "flush", "dev", "en0", "nud", "all"])
    app = lab.start_vantiro(scanner, args=["--no-browser", "--port", "0"], binary=binary)
    crowd_proc = None
    try:
        app.wait_scan_done(timeout=60)  # the quick scan of start-up
        if setup == "wide":
            seed(lab, scanner, sink, app, keep_local=True, wide=True)
            return [measure(lab, scanner, app, "first", set(elsewhere_hosts(KNOWN)), "en1")]
        if setup != "empty":
            seed(lab, scanner, sink, app, keep_local=setup == "permanent")
        if setup == "answer":
            crowd_proc = start_crowd(crowd, local_hosts())
        watched = set(local_hosts())
        rows = [measure(lab, scanner, app, "first", watched), measure(lab, scanner, app, "again", watched)]
        if setup == "answer":
            make_stale(lab, scanner, local_hosts())
            rows.append(measure(lab, scanner, app, "stale", watched))
        return rows
    finally:
        if crowd_proc is not None:
            os.killpg(crowd_proc.pid, signal.SIGTERM)
            crowd_proc.wait(10)
        app.stop()
        scanner.run(["ip", "link", "del", "en1"])  # the wide setup's /19 and its entries, when left


# --- printing --------------------------------------------------------------------

HEAD = (f"{'run':>3} {'setup':<9} {'program':<7} {'scan':<5} {'wall s':>6} {'cpu s':>5} {'udp9':>10} "
        f"{'arp bc/uc':>11} {'other':>5} {'unknown':>7} {'sighted':>7} {'gone':>5}  notes")


def print_row(i, setup, tool, r):
    w = r["wire"]
    e0, e1, fulls = r["table"]
    udp = f"{w['udp9']}/{len(w['udp9_to'])}"
    arp = f"{w['arp_broadcast']}/{w['arp_unicast']}"
    print(f"{i:>3} {setup:<9} {tool:<7} {r['scan']:<5} {r['wall']:>6.2f} {r['cpu']:>5.2f} {udp:>10} {arp:>11} "
          f"{w['other']:>5} {len(r['unknown_targets']):>7} {r['sighted']:>7} {r['gone']:>5}  "
          f"entries before: {' '.join(f'{k} {v}' for k, v in r['states'].items())}; "
          f"system table {e0} -> {e1} entries, {fulls} refused; {r['devices']} devices"
          + (f"; counter dropped {w['dropped']} frames" if w["dropped"] else "")
          + (f"; unknown targets {r['unknown_targets'][:5]}" if r["unknown_targets"] else ""))


def median(values):
    v = sorted(values)
    return v[len(v) // 2] if len(v) % 2 else (v[len(v) // 2 - 1] + v[len(v) // 2]) / 2


def print_summary(results, tools, setups):
    """Medians over the runs: each scan beside the same scan with an empty store
    and beside the base build."""
    print(f"\nmedians over {len(results)} run(s): wall s / UDP port 9 datagrams / ARP requests")
    empty = {t: median([r["empty"][t][0]["wall"] for r in results]) for t in tools}
    for setup in setups:
        for k, label in enumerate(s["scan"] for s in results[0][setup][tools[0]]):
            cells = []
            for t in tools:
                rows = [r[setup][t][k] for r in results]
                wall = median([x["wall"] for x in rows])
                udp = median([x["wire"]["udp9"] for x in rows])
                arp = median([x["wire"]["arp_broadcast"] + x["wire"]["arp_unicast"] for x in rows])
                cells.append((t, wall, udp, arp))
            text = "   ".join(f"{t} {wall:.2f} s / {udp:.0f} / {arp:.0f} ({wall - empty[t]:+.2f} s beside empty)"
                               for t, wall, udp, arp in cells)
            if len(cells) == 2:
                text += f"   {tools[0]} - {tools[1]}: {cells[0][1] - cells[1][1]:+.2f} s"
            print(f"  {setup:<9} {label:<5}  {text}")


def main():
    global LOCAL
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=os.path.join(ROOT, "build", "vantiro"))
    ap.add_argument("--base-bin", default=os.environ.get("VANTIRO_BASE_BIN"),
                    help="another build (such as main's) whose quick scans stand beside (default: $VANTIRO_BASE_BIN)")
    ap.add_argument("--runs", type=int, default=1)
    ap.add_argument("--setup", action="append", choices=SETUPS + SETUPS_ON_REQUEST,
                    help="only these setups (default: all but wide)")
    ap.add_argument("--local", type=int, default=LOCAL,
                    help=f"how many of the {KNOWN} known devices are on the /22 (at most {LOCAL}); the rest elsewhere")
    a = ap.parse_args()
    LOCAL = max(0, min(a.local, LOCAL))
    setups = a.setup or SETUPS
    tools = {"vantiro": os.path.abspath(a.bin)}
    if a.base_bin:
        tools["base"] = os.path.abspath(a.base_bin)
    results = []
    with Lab("vp") as lab:
        net = lab.subnet(str(NET))
        scanner = lab.host("scanner", net, f"{SCANNER}/{NET.prefixlen}", ifname="en0")
        crowd = lab.host("crowd", net)
        sink = lab.host("sink")
        print(f"lab: scanner {SCANNER}/{NET.prefixlen}, {len(local_hosts())} known hosts on its /22; "
              f"{KNOWN} known devices = {len(local_hosts())} on the /22 + {KNOWN - len(local_hosts())} learnt on "
              f"{ELSEWHERE}, since left" + (f" (wide: all {KNOWN} on {ELSEWHERE}, kept)" if "wide" in setups else ""))
        for name, path in tools.items():
            print(f"{name}: {path}")
        print(HEAD)
        for i in range(1, a.runs + 1):
            run = {}
            for setup in setups:
                run[setup] = {}
                for name, path in tools.items():
                    run[setup][name] = run_setup(lab, scanner, sink, crowd, setup, path)
                    for r in run[setup][name]:
                        print_row(i, setup, name, r)
            results.append(run)
        if "empty" in setups:
            print_summary(results, list(tools), setups)
        print("\nwall = POST /api/scan until the state shows the scan finished (polled every 0.05 s); cpu = the "
              "program's CPU over that time (the polls included); udp9 = datagrams to UDP port 9 that left the "
              "scanner's interface (en0; en1 in the wide setup) / distinct addresses; arp bc/uc = ARP requests it sent, broadcast / unicast "
              "(the kernel's probes); other = every other frame it sent (the listeners' multicast); unknown = "
              "addresses those datagrams and requests went to that the store did not hold before the scan; "
              "sighted = devices whose seen moved; gone = devices with goneSince after the scan (the base has none).")


if __name__ == "__main__":
    main()
