"""State benchmark (started by bench/state/run.sh): the program's state
answer with 5,000 devices under wrk at 1, 8 and 64 connections, beside nginx
serving the same bytes from a file, then the program's CPU while a headless
Chromium keeps the page open, and last the cost of one answer for each
Accept-Encoding (wrk asks for none, the page's Chromium offers br). Measures
through the HTTP API only.

Everything runs in namespaces of its own (tests/lab/lab.py): the scanner
namespace has loopback and en0, 198.18.32.1/19 on a veth whose peer sits in a
sink namespace, with 5,000 permanent neighbour entries that the quick scan
merges from the ARP table. The lab removes namespaces, processes and temporary
folders on exit, on SIGINT/SIGTERM/SIGHUP and, through its reaper, when this
script is killed.
"""
import http.client
import json
import os
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "lab"))

from lab import Lab, wait_for  # noqa: E402

DEVICES = 5000
SCANNER_ADDR = "198.18.32.1/19"
LEVELS = [(1, 1), (8, 2), (64, 4)]  # (connections, wrk threads)
RUN_SECONDS = 10
SETTLE_SECONDS = 10  # the resident size is read again this long after a burst
PAGE_SECONDS = 30
# Accept-Encoding of the single answers: none (as wrk sends), gzip only, and
# what the page's Chromium asks for (it offers br and zstd to loopback too).
ENCODINGS = ["identity", "gzip, deflate", "gzip, deflate, br, zstd"]
ENCODED_ROUNDS = 5
TICKS = os.sysconf("SC_CLK_TCK")
MIB = 1024  # KiB per MiB

# Goals printed beside the figures.
GOAL_RATIO = 0.5        # program requests/s against nginx, at every level
GOAL_P99_MS = 10.0      # at 8 connections
GOAL_PAGE_PCT = 2.0     # % of one core with the page open
GOAL_RSS_MIB = 64       # peak resident size by the end of the 64-connection run
GOAL_BACK_MIB = 8       # "back near idle": at most this much above the idle size


def neighbour(i):
    """The i-th device: 250 addresses per /24 from 198.18.32.2 on, a distinct
    locally administered hardware address each."""
    return f"198.18.{32 + i // 250}.{i % 250 + 2}", f"02:00:00:00:{i >> 8:02x}:{i & 255:02x}"


# --- /proc -----------------------------------------------------------------

def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def cpu_ticks(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        total += int(fields[11]) + int(fields[12])  # utime, stime
    return total


def status_kib(pids, key):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith(key + ":"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


class RssSampler:
    """The highest VmRSS (summed over the processes) seen every 20 ms."""

    def __init__(self, pids_fn):
        self.pids_fn = pids_fn
        self.high = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self._stop.is_set():
            self.high = max(self.high, status_kib(self.pids_fn(), "VmRSS"))
            self._stop.wait(0.02)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        return False


# --- the lab -----------------------------------------------------------------

def build_scanner(lab):
    scanner = lab.host("scanner")
    sink = lab.host("sink")
    subprocess.run(["ip", "-n", scanner.ns, "link", "add", "en0", "type", "veth", "peer", "name", "s0",
                    "netns", sink.ns], check=True)
    subprocess.run(["ip", "-n", sink.ns, "link", "set", "s0", "up"], check=True)
    subprocess.run(["ip", "-n", scanner.ns, "addr", "add", SCANNER_ADDR, "dev", "en0"], check=True)
    subprocess.run(["ip", "-n", scanner.ns, "link", "set", "en0", "up"], check=True)
    batch = os.path.join(lab.tmp, "neighbours")
    with open(batch, "w") as f:
        for i in range(DEVICES):
            addr, mac = neighbour(i)
            f.write(f"neigh add {addr} lladdr {mac} dev en0 nud permanent\n")
    subprocess.run(["ip", "-n", scanner.ns, "-batch", batch], check=True)
    have = len(scanner.neighbours())
    if have < DEVICES:
        raise SystemExit(f"only {have} of {DEVICES} neighbour entries in the scanner namespace")
    return scanner


def scan_to_devices(app):
    first = app.wait_scan_done(timeout=60)  # the quick scan of start-up
    app.api("POST", "/api/scan")

    def done():
        s = app.state()
        scan = s["scan"]
        if not scan.get("running") and scan.get("finished") not in (None, first["scan"].get("finished")) \
                and len(s["devices"]) >= DEVICES:
            return s
        return None

    return wait_for(done, 60, 0.5, f"a finished quick scan with {DEVICES} devices")


NGINX_CONF = """\
worker_processes auto;
pid {dir}/nginx.pid;
error_log {dir}/error.log warn;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  default_type application/json;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  client_body_temp_path {dir}/tmp/body;
  proxy_temp_path {dir}/tmp/proxy;
  fastcgi_temp_path {dir}/tmp/fastcgi;
  uwsgi_temp_path {dir}/tmp/uwsgi;
  scgi_temp_path {dir}/tmp/scgi;
  server {{
    listen 127.0.0.1:{port};
    root {dir}/www;
    location = /api/state {{ }}
  }}
}}
"""


def start_nginx(lab, host, body, port):
    folder = os.path.join(lab.tmp, "nginx")
    os.makedirs(os.path.join(folder, "www", "api"))
    os.makedirs(os.path.join(folder, "tmp"))
    for d in (folder, os.path.join(folder, "www"), os.path.join(folder, "www", "api")):
        os.chmod(d, 0o755)  # the workers run as nobody
    with open(os.path.join(folder, "www", "api", "state"), "wb") as f:
        f.write(body)
    conf = os.path.join(folder, "nginx.conf")
    with open(conf, "w") as f:
        f.write(NGINX_CONF.format(dir=folder, port=port))
    proc = host.spawn(["nginx", "-e", os.path.join(folder, "error.log"), "-p", folder, "-c", conf,
                       "-g", "daemon off;"])

    def same():  # runs in the namespace (host.call)
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
        try:
            c.request("GET", "/api/state")
            r = c.getresponse()
            return r.status == 200 and r.read() == body
        except OSError:
            return False
        finally:
            c.close()

    wait_for(lambda: host.call(same), 10, 0.1, "nginx to serve the saved state")
    return proc


# --- measuring -----------------------------------------------------------------

def wrk(host, port, token, connections, threads):
    r = host.run(["wrk", "-t", str(threads), "-c", str(connections), "-d", f"{RUN_SECONDS}s", "--timeout", "10s",
                  "-s", os.path.join(HERE, "report.lua"), "-H", f"Host: 127.0.0.1:{port}", "-H", f"X-Token: {token}",
                  f"http://127.0.0.1:{port}/api/state"], timeout=RUN_SECONDS + 60)
    lines = [l for l in r.stdout.splitlines() if l.startswith("{")]
    if r.returncode != 0 or not lines:
        raise SystemExit(f"wrk failed ({r.returncode}): {r.stdout} {r.stderr}")
    return json.loads(lines[-1])


def burst(host, port, token, pids_fn, connections, threads):
    """One wrk run; the figures of the server whose processes pids_fn names."""
    cpu0 = cpu_ticks(pids_fn())
    with RssSampler(pids_fn) as rss:
        w = wrk(host, port, token, connections, threads)
    cpu = cpu_ticks(pids_fn()) - cpu0
    hwm = status_kib(pids_fn(), "VmHWM")
    time.sleep(SETTLE_SECONDS)
    n = max(w["requests"], 1)
    return {
        "rps": w["requests"] / (w["duration_us"] / 1e6),
        "p50": w["p50_us"] / 1000, "p99": w["p99_us"] / 1000,
        "cpu_us": cpu / TICKS * 1e6 / n,
        "rss_high": max(rss.high, status_kib(pids_fn(), "VmRSS")), "hwm": hwm,
        "rss_after": status_kib(pids_fn(), "VmRSS"),
        "bytes": w["bytes"] / n, "requests": w["requests"],
        "errors": w["status"] + w["connect"] + w["read"] + w["write"] + w["timeout"], "wrk": w,
    }


def page_cpu(lab, host, app):
    """% of one core the program takes over PAGE_SECONDS while a headless
    Chromium keeps its page open; also how many state answers the page got."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": os.path.join(lab.tmp, "chromium-home"),
           "TMPDIR": lab.tmp}
    os.makedirs(env["HOME"])
    node = host.spawn(["node", os.path.join(HERE, "page.mjs"), app.url], env=env, stdin=subprocess.PIPE,
                      stdout=subprocess.PIPE, text=True)
    events = []  # (monotonic time, line)

    def read():
        for line in node.stdout:
            events.append((time.monotonic(), line.strip()))

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    wait_for(lambda: any(l.startswith("state") for _, l in events) or node.poll() is not None, 60, 0.1,
             "the page's first state answer")
    if node.poll() is not None:
        raise SystemExit(f"the page did not open: {events}")
    time.sleep(3)  # past the page's first render
    pid = app.proc.pid
    t0, cpu0 = time.monotonic(), cpu_ticks([pid])
    time.sleep(PAGE_SECONDS)
    t1, cpu1 = time.monotonic(), cpu_ticks([pid])
    node.stdin.close()
    node.wait(30)
    reader.join(5)
    polls = [l.split()[2] for t, l in events if t0 <= t <= t1 and l.startswith("state")]
    failed = [l for _, l in events if not l.startswith("state")]
    return {"pct": (cpu1 - cpu0) / TICKS / (t1 - t0) * 100, "seconds": t1 - t0, "polls": len(polls),
            "encodings": sorted(set(polls)), "failed": failed}


def encoded_answers(app, rounds=ENCODED_ROUNDS):
    """The program's state answer for each Accept-Encoding, one request at a
    time after one to warm up: (header, Content-Encoding, bytes, median ms,
    CPU ms per answer)."""
    rows = []
    for enc in ENCODINGS:
        times, size, got = [], 0, ""
        app.request("GET", "/api/state", headers={"Accept-Encoding": enc})
        cpu0 = cpu_ticks([app.proc.pid])
        for _ in range(rounds):
            t0 = time.monotonic()
            status, hdrs, body = app.request("GET", "/api/state", headers={"Accept-Encoding": enc})
            times.append((time.monotonic() - t0) * 1000)
            if status != 200:
                raise SystemExit(f"state answer {status} for Accept-Encoding {enc}")
            size, got = len(body), hdrs.get("content-encoding", "identity")
        cpu = (cpu_ticks([app.proc.pid]) - cpu0) / TICKS * 1000 / rounds
        rows.append((enc, got, size, sorted(times)[rounds // 2], cpu))
    return rows


# --- printing --------------------------------------------------------------------

def mib(kib):
    return kib / MIB


def print_table(results, idle_kib):
    names = ("vantiro", "nginx")
    head = f"{'connections (wrk threads)':<32}" + "".join(f"{f'{c} ({t})':^22}" for c, t in LEVELS)
    sub = f"{'':<32}" + "".join(f"{n:>11}" for _ in LEVELS for n in names)
    print(head)
    print(sub)
    rows = [("requests/s", "rps", "{:.0f}"), ("p50 latency ms", "p50", "{:.2f}"), ("p99 latency ms", "p99", "{:.2f}"),
            ("CPU per answer us", "cpu_us", "{:.0f}"),
            ("RSS during, highest sample MiB", "rss_high", "mib"), ("peak RSS (VmHWM) after run MiB", "hwm", "mib"),
            (f"RSS {SETTLE_SECONDS} s after the burst MiB", "rss_after", "mib"),
            ("bytes per answer", "bytes", "{:.0f}"), ("answers", "requests", "{:d}"),
            ("errors (non-2xx, socket, timeout)", "errors", "{:d}")]
    for label, key, fmt in rows:
        cells = []
        for c, _ in LEVELS:
            for n in names:
                v = results[c][n][key]
                cells.append(f"{mib(v):.1f}" if fmt == "mib" else fmt.format(v))
        print(f"{label:<32}" + "".join(f"{c:>11}" for c in cells))
    print(f"{'requests/s vantiro / nginx':<32}" + "".join(
        f"{results[c]['vantiro']['rps'] / results[c]['nginx']['rps']:>22.2f}" for c, _ in LEVELS))
    print(f"vantiro RSS idle (after the scan, before the first burst): {mib(idle_kib):.1f} MiB; "
          "nginx figures are the sums over its master and workers")


def verdict(ok):
    return "met" if ok else "NOT MET"


def print_goals(results, idle_kib, page):
    print("\ngoals")
    ratios = [results[c]["vantiro"]["rps"] / results[c]["nginx"]["rps"] for c, _ in LEVELS]
    print(f"  throughput >= {GOAL_RATIO}x nginx at 1 / 8 / 64 connections: "
          f"{' / '.join(f'{r:.2f}x' for r in ratios)}  {verdict(all(r >= GOAL_RATIO for r in ratios))}")
    p99 = results[8]["vantiro"]["p99"]
    print(f"  p99 < {GOAL_P99_MS:.0f} ms at 8 connections: {p99:.2f} ms  {verdict(p99 < GOAL_P99_MS)}")
    print(f"  open idle page <= {GOAL_PAGE_PCT:.0f} % of one core: {page['pct']:.2f} %  "
          f"{verdict(page['pct'] <= GOAL_PAGE_PCT)}")
    hwm = results[64]["vantiro"]["hwm"]
    print(f"  RSS under 64 connections <= {GOAL_RSS_MIB} MiB: peak (VmHWM) {mib(hwm):.1f} MiB, highest sample "
          f"{mib(results[64]['vantiro']['rss_high']):.1f} MiB  {verdict(mib(hwm) <= GOAL_RSS_MIB)}")
    after = results[64]["vantiro"]["rss_after"]
    print(f"  RSS back near idle {SETTLE_SECONDS} s after the 64-connection burst (<= idle + {GOAL_BACK_MIB} MiB): "
          f"{mib(after):.1f} MiB against idle {mib(idle_kib):.1f} MiB  "
          f"{verdict(mib(after - idle_kib) <= GOAL_BACK_MIB)}")


# --- main ------------------------------------------------------------------------

def main():
    if len(sys.argv) != 2:
        raise SystemExit("usage: bench.py /absolute/path/to/vantiro")
    binary = sys.argv[1]
    with Lab("vs") as lab:
        print(f"== scanner namespace: en0 {SCANNER_ADDR}, {DEVICES} permanent neighbour entries")
        scanner = build_scanner(lab)
        app = lab.start_vantiro(scanner, args=["--no-browser", "--port", "0"], binary=binary)
        pid = app.proc.pid
        print(f"== {app.output[-1].strip()}")
        print("== quick scan (POST /api/scan)")
        t0 = time.monotonic()
        state = scan_to_devices(app)
        print(f"   finished {state['scan']['finished']}, {len(state['devices'])} devices, "
              f"{time.monotonic() - t0:.1f} s after the request (start-up scan included)")
        status, _, body = app.request("GET", "/api/state")
        if status != 200:
            raise SystemExit(f"state answer {status}")
        ngx_port = 8088 if app.port != 8088 else 8089
        ngx = start_nginx(lab, scanner, body, ngx_port)
        print(f"== saved state answer: {len(body)} bytes, served by nginx at 127.0.0.1:{ngx_port} "
              f"(worker_processes auto, {len(children(ngx.pid))} workers)")
        idle = status_kib([pid], "VmRSS")
        results = {}
        for c, t in LEVELS:
            results[c] = {}
            print(f"== wrk -t{t} -c{c} -d{RUN_SECONDS}s: vantiro, then nginx (each followed by {SETTLE_SECONDS} s)")
            results[c]["vantiro"] = burst(scanner, app.port, app.token, lambda: [pid], c, t)
            results[c]["nginx"] = burst(scanner, ngx_port, app.token, lambda: [ngx.pid, *children(ngx.pid)], c, t)
        if not app.running():
            raise SystemExit("the program ended during the bursts")
        print(f"== headless Chromium keeps the page open; the program's CPU over {PAGE_SECONDS} s")
        page = page_cpu(lab, scanner, app)
        encoded = encoded_answers(app)
        print(f"\nstate answer with {len(state['devices'])} devices ({len(body)} bytes), "
              f"wrk {RUN_SECONDS} s per run; it keeps each connection as long as the server does\n")
        print_table(results, idle)
        print(f"\nopen idle page: the program took {page['pct']:.2f} % of one core over {page['seconds']:.1f} s; "
              f"the page got {page['polls']} state answers in that time "
              f"(Content-Encoding: {', '.join(page['encodings']) or '-'})"
              + (f"; other page events: {page['failed']}" if page["failed"] else ""))
        print(f"\nthe program's state answer by Accept-Encoding ({ENCODED_ROUNDS} requests one at a time, median)")
        print(f"  {'Accept-Encoding':<26} {'answered':<10} {'bytes':>8} {'ms':>9} {'CPU ms':>9}")
        for enc, got, size, ms, cpu in encoded:
            print(f"  {enc:<26} {got:<10} {size:>8} {ms:>9.1f} {cpu:>9.1f}")
        print_goals(results, idle, page)


if __name__ == "__main__":
    main()
