"""The deep-scan lab shared by the sweep tests and bench/sweep: one /22 with
web servers, socat listeners, a host that refuses every port and an empty
address, all on one bridge with the scanner at 198.18.4.1."""
import json
import os
import subprocess
import threading
import time

from lab import PYTHON, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, "peers", "web_peer.py")

NET = "198.18.4.0/22"
SCANNER = "198.18.4.1"
EMPTY = "198.18.4.40"
OTHER_SUBNET = "198.19.0.5"
TITLE_79 = "Seventy-nine bytes " + "x" * 60
TITLE_80 = "Eighty bytes exactly " + "y" * 59
assert len(TITLE_79) == 79 and len(TITLE_80) == 80

# name -> (address, [web server configs], socat ports)
HOSTS = {
    "web1": ("198.18.4.10", [{"port": 80, "server": "LabWeb/1.0", "pages": {
        "/": {"title": "\n   Stage &amp; Lights\n\t Left  ", "gzip": True}}}], []),
    "web2": ("198.18.4.11", [
        {"port": 80, "server": "LabWeb/2.0", "pages": {"/": {"title": TITLE_79}}},
        {"port": 8080, "server": "LabWeb/2.0", "pages": {"/": {"title": TITLE_80}}}], []),
    "web3": ("198.18.4.12", [{"port": 80, "server": "Chain", "pages": {
        "/": {"status": 302, "location": "/a", "title": "Hop 1"},
        "/a": {"status": 302, "location": "/b", "title": "Hop 2"},
        "/b": {"status": 302, "location": "/c", "title": "Hop 3"},
        "/c": {"status": 302, "location": "/d", "title": "Hop 4"},
        "/d": {"title": "Journey's end"}}}], []),
    "web4": ("198.18.4.13", [{"port": 443, "tls": True, "server": "TLSBox/1", "pages": {
        "/": {"title": "Secure &quot;Panel&quot;"}}}], []),
    "web5": ("198.18.4.14", [{"port": 80, "server": "", "pages": {
        "/": {"status": 302, "location": "http://web5.lab/", "title": "Moved Here"}}}], []),
    "web6": ("198.18.4.15", [
        {"port": 8080, "server": "Plain", "pages": {
            "/": {"status": 301, "location": "https://198.18.4.15:8443/login", "title": "Moving"}}},
        {"port": 8443, "tls": True, "server": "LoginTLS", "pages": {"/login": {"title": "Login Page"}}}], []),
    "svc": ("198.18.4.20", [], [22, 554, 5960, 9100]),
    "refuser": ("198.18.4.30", [], []),
}


def make_cert(folder):
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=lab-device"], check=True, capture_output=True)
    return [cert, key]


def build(lab):
    """Creates the subnet, the scanner and every device with its servers;
    returns (scanner host, {name: host}, {name: [web peer processes]})."""
    net = lab.subnet(NET)
    scanner = lab.host("scanner", net, SCANNER + "/22", ifname="en0")
    tls = make_cert(lab.tmp)
    hosts, peers = {}, {}
    for name, (addr, webs, socat_ports) in HOSTS.items():
        hosts[name] = lab.host(name, net, addr + "/22")
        peers[name] = serve(lab, hosts[name], name, addr, webs, socat_ports, tls)
    return scanner, hosts, peers


def serve(lab, host, name, addr, webs, socat_ports, tls):
    """Starts a device's web peers (configs as in HOSTS; each logs its
    requests to <name>-<port>.log in the lab's folder, see requested_paths)
    and socat listeners on addr; returns the web peer processes once every
    server listens. `tls` is make_cert's pair, for the configs that ask."""
    peers = []
    for web in webs:
        log = os.path.join(lab.tmp, f"{name}-{web['port']}.log")
        cfg = dict(web, addr=addr, tls=tls if web.get("tls") else None, log=log)
        p = host.spawn([PYTHON, "-I", PEER, json.dumps(cfg)], stdout=subprocess.PIPE, text=True)
        if p.stdout.readline().strip() != "ready":
            raise RuntimeError(f"web peer on {name}:{web['port']} did not start")
        peers.append(p)
    for port in socat_ports:
        host.spawn(["socat", "-u", f"TCP-LISTEN:{port},bind={addr},fork,reuseaddr", "OPEN:/dev/null"])
    for port in socat_ports:
        wait_for(lambda: _listening(host, port), 10, 0.1, f"socat on {name}:{port}")
    return peers


def serve_title(host, addr, title, port=80):
    """Starts a web peer on host at addr:port whose root page has `title`."""
    cfg = {"addr": addr, "port": port, "server": "LabWeb/1.0", "tls": None, "pages": {"/": {"title": title}}}
    p = host.spawn([PYTHON, "-I", PEER, json.dumps(cfg)], stdout=subprocess.PIPE, text=True)
    if p.stdout.readline().strip() != "ready":
        raise RuntimeError(f"web peer on {addr}:{port} did not start")
    return p


def requested_paths(lab, name, port):
    try:
        with open(os.path.join(lab.tmp, f"{name}-{port}.log")) as f:
            return f.read().split()
    except FileNotFoundError:
        return []


def _listening(host, port):
    out = host.run(["ss", "-Htln", f"sport = :{port}"]).stdout
    return bool(out.strip())


def candidates():
    """The sweep's addresses: the /22 without network, broadcast and the scanner."""
    out = []
    for third in range(4, 8):
        for last in range(256):
            a = f"198.18.{third}.{last}"
            if a not in ("198.18.4.0", "198.18.7.255", SCANNER):
                out.append(a)
    return out


def proc_cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    tick = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / tick


def proc_status_kib(pid, field):
    """One size field of /proc/PID/status ("VmRSS", "VmHWM", ...) in KiB; 0 when absent."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def proc_peak_rss_kib(pid):
    return proc_status_kib(pid, "VmHWM")


def flush_neighbours(host):
    host.run(["ip", "neigh", "flush", "all"])


def neighbour_table():
    """The system's neighbour table, which every namespace shares (labs of other
    tests running at the same time included): (entries now, refusals of a
    full table so far)."""
    with open("/proc/net/stat/arp_cache") as f:
        head = f.readline().split()
        rows = [line.split() for line in f if line.strip()]
    entries = int(rows[0][head.index("entries")], 16)
    return entries, sum(int(r[head.index("table_fulls")], 16) for r in rows)


class TableWatch:
    """Samples neighbour_table() every 20 ms while open: `most` entries seen,
    `refused` the refusals since it opened; with a host, also the most
    entries of its own namespace (`own`, IPv4, in any state) and the most held
    by every other namespace at once (`others`). Samples, not a trace: a
    batch of entries made and removed between two of them is missed."""

    def __init__(self, host=None):
        self.host = host
        self.most = self.refused = self.own = self.others = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _sample(self):
        entries, fulls = neighbour_table()
        self.most, self.refused = max(self.most, entries), fulls - self._first
        if self.host is not None:
            out = subprocess.run(["ip", "-n", self.host.ns, "-4", "neigh", "show", "nud", "all"],
                                 capture_output=True, text=True).stdout
            own = sum(1 for line in out.splitlines() if line.strip())
            self.own = max(self.own, own)
            self.most = max(self.most, own)  # the table may have grown since it was read
            self.others = max(self.others, min(entries, neighbour_table()[0]) - own)

    def _run(self):
        while not self._stop.wait(0.02):
            self._sample()

    def __enter__(self):
        self._first = neighbour_table()[1]
        self._sample()
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        self._sample()
        return False
