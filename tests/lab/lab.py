"""Network lab: network namespaces, bridges and hosts for tests that put real
traffic on a wire without touching this machine's own network.

    from lab import Lab
    with Lab("vd") as lab:
        net = lab.subnet("198.18.1.0/24")
        cam = lab.host("cam1", net, "198.18.1.10/24")
        scn = lab.host("scanner", net, "198.18.1.2/24")
        app = lab.start_vantiro(scn, args=["--no-browser"])
        state = app.api("GET", "/api/state")

Everything a lab creates has a name that starts with its tag (the prefix plus
a few random characters), and is removed when the lab closes: on a normal
exit, on an exception, on SIGTERM/SIGINT, and (through a small reaper process
that watches the test) even when the test itself is killed.

Run with Debian's interpreter, /usr/bin/python3 -I, as root.
"""
import ctypes
import http.client
import ipaddress
import json
import os
import queue
import random
import re
import shutil
import signal
import string
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from concurrent.futures import ThreadPoolExecutor

PYTHON = "/usr/bin/python3"
LAB_RANGE = ipaddress.ip_network("198.18.0.0/15")
# Addresses an interface of a lab host may carry. Nothing in a lab routes
# anywhere else, but keeping to these ranges makes a slip obvious.
ALLOWED = [LAB_RANGE, ipaddress.ip_network("169.254.0.0/16"),
           ipaddress.ip_network("fc00::/7"), ipaddress.ip_network("fe80::/10"),
           ipaddress.ip_network("2001:db8::/32")]

_libc = ctypes.CDLL(None, use_errno=True)
_CLONE_NEWNET = 0x40000000

# Removes a lab's namespaces once its test process has gone, however it went:
# it waits for its standard input to close (the test holds the other end).
_REAPER = r"""
import os, subprocess, sys
sys.stdin.buffer.read()
tag = sys.argv[1]
out = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
for line in out.splitlines():
    ns = line.split()[0] if line.split() else ""
    if not ns.startswith(tag + "-"):
        continue
    pids = subprocess.run(["ip", "netns", "pids", ns], capture_output=True, text=True).stdout.split()
    for p in pids:
        try:
            os.kill(int(p), 9)
        except (OSError, ValueError):
            pass
    subprocess.run(["ip", "netns", "del", ns], capture_output=True)
"""


class LabError(Exception):
    pass


class ApiError(Exception):
    def __init__(self, status, body):
        super().__init__(f"HTTP {status}: {body[:300]!r}")
        self.status = status
        self.body = body


def ip(*args, check=True):
    """Runs the ip command; raises LabError with its message on failure."""
    r = subprocess.run(["ip", *args], capture_output=True, text=True)
    if check and r.returncode != 0:
        raise LabError(f"ip {' '.join(args)}: {r.stderr.strip()}")
    return r


def wait_for(pred, timeout=10.0, interval=0.1, what="condition"):
    """Polls pred() until it returns something truthy; returns that value."""
    deadline = time.monotonic() + timeout
    while True:
        v = pred()
        if v:
            return v
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out waiting for {what}")
        time.sleep(interval)


def _check_addr(addr):
    iface = ipaddress.ip_interface(addr)
    if not any(iface.ip in n for n in ALLOWED if n.version == iface.version):
        raise LabError(f"{addr}: lab addresses come from 198.18.0.0/15, 169.254.0.0/16 or IPv6 ULA/link-local")
    return iface


def _check_ifname(name):
    if not name or len(name) > 15 or "/" in name or " " in name:
        raise LabError(f"bad interface name {name!r} (at most 15 characters)")


def _as_list(addrs):
    if addrs is None:
        return []
    if isinstance(addrs, str):
        return [addrs]
    return list(addrs)


def _add_addrs(ns, ifname, addrs):
    for a in _as_list(addrs):
        iface = _check_addr(a)
        if iface.version == 6:
            ip("-n", ns, "-6", "addr", "add", str(iface), "dev", ifname, "nodad")
        else:
            ip("-n", ns, "addr", "add", str(iface), "dev", ifname)


class Subnet:
    """A bridge in a namespace of its own; hosts attach to it by veth."""

    def __init__(self, lab, cidr, index):
        self.lab = lab
        self.cidr = ipaddress.ip_network(cidr)
        if self.cidr.version != 4 or not self.cidr.subnet_of(LAB_RANGE):
            raise LabError(f"{cidr}: lab subnets come from 198.18.0.0/15")
        self.ns = f"{lab.tag}-br{index}"
        self.bridge = "br0"
        self._ports = 0
        lab._add_ns(self.ns)
        ip("-n", self.ns, "link", "add", self.bridge, "type", "bridge", "mcast_snooping", "0")
        ip("-n", self.ns, "link", "set", self.bridge, "up")

    def _port_name(self):
        self._ports += 1
        return f"p{self._ports}"


class Host:
    """A network namespace with loopback up and optional links to subnets."""

    def __init__(self, lab, name, ns):
        self.lab = lab
        self.name = name
        self.ns = ns
        self.ifaces = []  # names of the interfaces this harness made
        self._links = 0
        self._pool = None
        self._pool_lock = threading.Lock()
        lab._add_ns(ns)
        ip("-n", ns, "link", "set", "lo", "up")

    # --- interfaces -------------------------------------------------------

    def attach(self, net, addrs, ifname=None, multicast_route=None):
        """Links this host to a subnet by a veth pair; returns the interface
        name. The first link gets the route for 224.0.0.0/4 unless
        multicast_route says otherwise."""
        ifname = ifname or f"eth{self._links}"
        _check_ifname(ifname)
        for a in _as_list(addrs):
            iface = _check_addr(a)
            if iface.version == 4 and iface.ip not in net.cidr:
                raise LabError(f"{a} is not in {net.cidr}")
        port = net._port_name()
        ip("-n", self.ns, "link", "add", ifname, "type", "veth", "peer", "name", port, "netns", net.ns)
        ip("-n", net.ns, "link", "set", port, "master", net.bridge)
        ip("-n", net.ns, "link", "set", port, "up")
        _add_addrs(self.ns, ifname, addrs)
        ip("-n", self.ns, "link", "set", ifname, "up")
        if multicast_route is None:
            multicast_route = self._links == 0
        if multicast_route:
            ip("-n", self.ns, "route", "add", "224.0.0.0/4", "dev", ifname)
        self._links += 1
        self.ifaces.append(ifname)
        return ifname

    def add_iface(self, name, kind="dummy", addrs=None, up=True):
        """Adds a local interface with the given IPv4 and/or IPv6 addresses,
        up or down. kind: "dummy" (an Ethernet-like interface with carrier
        that leads nowhere), "tun" or "tap" (point-to-point tunnel devices
        with no process behind them: up, without carrier), or any other
        `ip link add ... type KIND`."""
        _check_ifname(name)
        if kind in ("tun", "tap"):
            ip("-n", self.ns, "tuntap", "add", "mode", kind, "name", name)
        elif kind == "dummy":
            r = ip("-n", self.ns, "link", "add", name, "type", "dummy", check=False)
            if r.returncode != 0:
                # Kernels without the dummy driver: a veth whose peer sits in
                # a namespace of its own behaves the same (up, with carrier).
                sink = self.lab._sink()
                peer = f"s{len(self.lab._sunk)}"
                self.lab._sunk.append(peer)
                ip("-n", self.ns, "link", "add", name, "type", "veth", "peer", "name", peer, "netns", sink)
                ip("-n", sink, "link", "set", peer, "up")
        else:
            ip("-n", self.ns, "link", "add", name, "type", kind)
        _add_addrs(self.ns, name, addrs)
        if up:
            ip("-n", self.ns, "link", "set", name, "up")
        self.ifaces.append(name)
        return name

    def add_addrs(self, ifname, addrs):
        """Adds addresses to an interface of this host, whether or not they
        lie in its subnet (still only from the lab's ranges): a device set
        for another network, or a self-assigned one, on the same wire."""
        _add_addrs(self.ns, ifname, addrs)

    def addrs(self, ifname=None, family=4):
        """The addresses (with prefix) of an interface or of all, as the system lists them."""
        args = ["-n", self.ns, "-o", f"-{family}", "addr", "show"]
        if ifname:
            args += ["dev", ifname]
        out = ip(*args).stdout
        return [line.split()[3] for line in out.splitlines() if len(line.split()) > 3]

    def neighbours(self):
        """The kernel's neighbour table: {ip: lladdr} for entries with a hardware address."""
        out = ip("-n", self.ns, "-4", "neigh", "show").stdout
        table = {}
        for line in out.splitlines():
            f = line.split()
            if "lladdr" in f:
                table[f[0]] = f[f.index("lladdr") + 1]
        return table

    def netns_id(self):
        """The namespace as /proc/PID/ns/net names it ("net:[inode]")."""
        return f"net:[{os.stat(f'/run/netns/{self.ns}').st_ino}]"

    def sysfs_files(self, ifname):
        """The readable files of the interface's folder under /sys/class/net
        as this namespace shows it: {name: text}."""
        out = self.run([PYTHON, "-I", "-c", _SYSFS_FILES, ifname], check=True).stdout
        return json.loads(out)

    def mac(self, ifname):
        out = ip("-n", self.ns, "-o", "link", "show", "dev", ifname).stdout
        m = re.search(r"link/ether ([0-9a-f:]{17})", out)
        return m.group(1) if m else None

    # --- processes --------------------------------------------------------

    def _cmd(self, argv):
        return ["ip", "netns", "exec", self.ns, *argv]

    def run(self, argv, timeout=60, check=False, **kw):
        """subprocess.run inside the namespace (text output captured by default)."""
        kw.setdefault("capture_output", True)
        kw.setdefault("text", True)
        return subprocess.run(self._cmd(argv), timeout=timeout, check=check, **kw)

    def spawn(self, argv, **kw):
        """subprocess.Popen inside the namespace, in a session of its own;
        the lab kills it (and its children) when it closes."""
        kw.setdefault("start_new_session", True)
        p = subprocess.Popen(self._cmd(argv), **kw)
        self.lab._procs.append(p)
        return p

    def call(self, fn, *args, **kw):
        """Runs fn(*args, **kw) on a thread that lives in this namespace, so
        sockets it opens belong to it; returns its result."""
        with self._pool_lock:
            if self._pool is None:
                self._pool = ThreadPoolExecutor(
                    max_workers=4, thread_name_prefix=self.ns,
                    initializer=_enter_netns, initargs=(f"/run/netns/{self.ns}",))
            pool = self._pool
        return pool.submit(fn, *args, **kw).result()

    def _close(self):
        if self._pool is not None:
            self._pool.shutdown(wait=False, cancel_futures=True)


# Prints the readable regular files of one interface's sysfs folder as JSON.
_SYSFS_FILES = r"""
import json, os, sys
d = os.path.join("/sys/class/net", sys.argv[1])
files = {}
for name in sorted(os.listdir(d)):
    p = os.path.join(d, name)
    if os.path.isfile(p) and not os.path.islink(p):
        try:
            with open(p) as f:
                files[name] = f.read()
        except OSError:
            pass
print(json.dumps(files))
"""

# Runs a program in a mount namespace of its own with folders bound over
# interfaces' sysfs folders: sh -c SCRIPT sh FOLDER NAME ... -- PROGRAM ARGS.
_BIND_SYSFS = """
while [ "$1" != "--" ]; do mount --bind "$1" "/sys/class/net/$2"; shift 2; done
shift
exec "$@"
"""


def _enter_netns(path):
    fd = os.open(path, os.O_RDONLY)
    try:
        if _libc.setns(fd, _CLONE_NEWNET) != 0:
            err = ctypes.get_errno()
            raise OSError(err, f"setns {path}: {os.strerror(err)}")
    finally:
        os.close(fd)


def launch_target(address):
    """The address the program's launch page at a file: address sends the
    browser on to; None when it is not such a page or cannot be read."""
    if not address.startswith("file://"):
        return None
    try:
        with open(urllib.parse.unquote(address[len("file://"):]), encoding="utf-8") as f:
            page = f.read()
    except OSError:
        return None
    m = re.search(r'location\.replace\("([^"]*)"\)', page)
    return m.group(1) if m else None


class Vantiro:
    """The real program running in a lab host."""

    BANNER = re.compile(r"running at (http://127\.0\.0\.1:(\d+)/#([0-9a-f]+))")

    def __init__(self, lab, host, binary, args, env_extra, banner_timeout, wine=None, sysfs=None):
        self.lab = lab
        self.host = host
        self.wine = None
        self.dir = tempfile.mkdtemp(prefix="vantiro-", dir=lab.tmp)
        self.home = os.path.join(self.dir, "home")
        self.config = os.path.join(self.dir, "config")
        os.makedirs(self.home)
        os.makedirs(self.config)
        self.browser_log = os.path.join(self.dir, "browser.log")
        self.browser = os.path.join(self.dir, "browser")
        with open(self.browser, "w") as f:
            f.write(f"#!{PYTHON} -I\nimport json, sys\n"
                    f"with open({self.browser_log!r}, 'a') as f:\n"
                    f"    f.write(json.dumps(sys.argv[1:]) + '\\n')\n")
        os.chmod(self.browser, 0o755)
        env = {
            "PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
            "HOME": self.home,
            "XDG_CONFIG_HOME": self.config,
            "BROWSER": self.browser,
            "TMPDIR": self.dir,
            "LANG": "C.UTF-8",
            "TZ": os.environ.get("TZ", "UTC"),
        }
        env.update(env_extra or {})
        argv = [binary, *args]
        if wine:
            self.wine = WinePrefix(host, wine, os.path.join(self.dir, "wine"), env)
            env = self.wine.env()
            argv = [wine, *argv]
        if sysfs:
            binds = [a for name, folder in sysfs.items() for a in (folder, name)]
            argv = ["unshare", "-m", "--propagation", "private", "sh", "-ec", _BIND_SYSFS, "sh",
                    *binds, "--", *argv]
        self.stderr_path = os.path.join(self.dir, "stderr")
        self._stderr = open(self.stderr_path, "wb")
        self.proc = host.spawn(argv, stdout=subprocess.PIPE, stderr=self._stderr, env=env)
        self._lines = queue.Queue()
        self.output = []
        threading.Thread(target=self._read, daemon=True).start()
        self.url = self.token = self.base = None
        self.port = None
        deadline = time.monotonic() + banner_timeout
        while self.url is None:
            left = deadline - time.monotonic()
            try:
                line = self._lines.get(timeout=max(left, 0.01))
            except queue.Empty:
                line = ""
            if line is None or left <= 0:
                self.stop()
                raise LabError(f"no banner from {binary}; stdout {self.output!r}, stderr {self.stderr()!r}")
            m = self.BANNER.search(line)
            if m:
                self.url, self.port, self.token = m.group(1), int(m.group(2)), m.group(3)
                self.base = f"http://127.0.0.1:{self.port}"

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace")
            self.output.append(line)
            self._lines.put(line)
        self._lines.put(None)

    def stderr(self):
        try:
            with open(self.stderr_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def request(self, method, path, query=None, body=None, headers=None, token=True, timeout=15):
        """One HTTP request from inside the host's namespace; returns
        (status, headers as a dict with lower-case names, body bytes)."""
        target = path
        if query:
            target += "?" + urllib.parse.urlencode(query, doseq=True)
        hdrs = dict(headers or {})
        if token and "X-Token" not in hdrs:
            hdrs["X-Token"] = self.token
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
            hdrs.setdefault("Content-Type", "application/json")
        elif isinstance(body, str):
            body = body.encode()

        def go():
            c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
            try:
                c.request(method, target, body=body, headers=hdrs)
                r = c.getresponse()
                return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
            finally:
                c.close()

        return self.host.call(go)

    def api(self, method, path, query=None, body=None, headers=None, token=True, timeout=15):
        """A request that must answer 200; returns the parsed JSON (or the
        text when the answer is not JSON). Raises ApiError otherwise."""
        status, hdrs, data = self.request(method, path, query, body, headers, token, timeout)
        if status != 200:
            raise ApiError(status, data)
        if hdrs.get("content-type", "").startswith("application/json"):
            return json.loads(data)
        return data.decode("utf-8", "replace")

    def state(self):
        return self.api("GET", "/api/state")

    def wait_scan_done(self, timeout=60, since=None):
        """Polls the state until no scan runs and one has finished (with a
        "finished" other than `since`, when given); returns that state."""
        def done():
            s = self.state()
            scan = s.get("scan", {})
            if not scan.get("running") and "finished" in scan and scan["finished"] != since:
                return s
            return None
        return wait_for(done, timeout, 0.2, "the scan to finish")

    def opener_arguments(self):
        """The argument lists the BROWSER recorder was started with, in order."""
        try:
            with open(self.browser_log) as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def browser_calls(self):
        """As opener_arguments, with the program's launch page (a file:
        address) replaced by the address it sends the browser on to."""
        return [[launch_target(a) or a for a in call] for call in self.opener_arguments()]

    def running(self):
        return self.proc.poll() is None

    def stop(self, timeout=5):
        """Ends the program (SIGTERM, then SIGKILL) and returns its exit status."""
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self._stderr.close()
        if self.wine:
            self.wine.end()
        return self.proc.returncode


class WinePrefix:
    """A fresh Wine prefix whose wineserver runs in `host`'s namespace.

    Wine's server process makes the sockets of every program of its prefix,
    so a Windows program's traffic leaves from the namespace where that
    server started: it is started here, in the host, and checked to be there
    before any Windows program runs. The prefix itself is made by its first
    program (wineboot), which runs here too. Every Wine process of the prefix
    gets the same environment (`base_env` and Wine's own variables): Wine
    finds its server by HOME and TMPDIR, and a program that looked elsewhere
    would start a second, unbooted server, whose device services are
    missing."""

    def __init__(self, host, loader, folder, base_env):
        self.host = host
        self.base_env = dict(base_env)
        self.loader = loader
        self.folder = folder
        self.server = os.path.join(os.path.dirname(loader), "wineserver")
        os.makedirs(folder)
        self.proc = host.spawn([self.server, "-f", "-p"], env=self.env(),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(self._socket, 10, 0.05, "the wineserver's socket")
        if os.readlink(f"/proc/{self.proc.pid}/ns/net") != host.netns_id():
            self.end()
            raise LabError("the wineserver is not in the host's network namespace")
        # To a file: the prefix's services, started now, keep the output open
        # for as long as the wineserver lives.
        log = os.path.join(folder, "boot.log")
        with open(log, "wb") as out:
            r = host.run([loader, "cmd", "/c", "exit"], env=self.env(), timeout=120,
                         capture_output=False, stdout=out, stderr=subprocess.STDOUT)
        if r.returncode != 0:
            with open(log, "rb") as f:
                raise LabError(f"the Wine prefix was not made: {f.read()[-2000:]!r}")

    def env(self):
        # Wine turns Unix file names and arguments to UTF-16 by the locale's
        # character set.
        return dict(self.base_env, WINEPREFIX=self.folder, WINEDEBUG="-all", LC_ALL="C.UTF-8")

    def _socket(self):
        st = os.stat(self.folder)
        name = f"server-{st.st_dev:x}-{st.st_ino:x}"
        # The user's Wine folder: .wine-UID upstream, wine-XXXXXX in Debian's
        # build, in TMPDIR (else /tmp).
        tmp = self.base_env.get("TMPDIR") or "/tmp"
        folders = [os.path.join(tmp, e) for e in os.listdir(tmp)
                   if e == f".wine-{os.getuid()}" or e.startswith("wine-")]
        return any(os.path.exists(os.path.join(d, name, "socket")) for d in folders)

    def end(self):
        if self.proc.poll() is None:
            self.host.run([self.server, "-k"], env=self.env(), timeout=30)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()


class Lab:
    def __init__(self, prefix="vl", keep_tmp=False):
        if not re.fullmatch(r"[a-z][a-z0-9]{0,3}", prefix):
            raise LabError("prefix: one to four lower-case letters or digits, starting with a letter")
        if os.geteuid() != 0:
            raise LabError("the lab needs root (ip netns)")
        rnd = random.SystemRandom()
        self.tag = prefix + "".join(rnd.choice(string.ascii_lowercase + string.digits) for _ in range(4))
        self.keep_tmp = keep_tmp
        self._ns = []
        self._procs = []
        self._hosts = {}
        self._nets = []
        self._apps = []
        self._sunk = []
        self._sink_ns = None
        self._old_handlers = {}
        self._reaper = None
        self._closed = False
        self.tmp = None

    # --- lifetime ---------------------------------------------------------

    def __enter__(self):
        self.tmp = tempfile.mkdtemp(prefix=f"{self.tag}-")
        os.chmod(self.tmp, 0o755)
        self._reaper = subprocess.Popen([PYTHON, "-I", "-c", _REAPER, self.tag], stdin=subprocess.PIPE,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        start_new_session=True)
        if threading.current_thread() is threading.main_thread():
            for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
                self._old_handlers[sig] = signal.signal(sig, self._on_signal)
        return self

    def _on_signal(self, signum, frame):
        # Unwinds the with block, which closes the lab.
        raise SystemExit(128 + signum)

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        if self._closed:
            return
        self._closed = True
        for app in self._apps:
            try:
                app.stop(timeout=3)
            except Exception:
                pass
        for p in self._procs:
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except (ProcessLookupError, PermissionError):
                    pass
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                pass
        for h in self._hosts.values():
            h._close()
        for ns in reversed(self._ns):
            for pid in ip("netns", "pids", ns, check=False).stdout.split():
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except (OSError, ValueError):
                    pass
            ip("netns", "del", ns, check=False)
        if self._reaper is not None:
            self._reaper.stdin.close()
            try:
                self._reaper.wait(10)
            except subprocess.TimeoutExpired:
                pass
        for sig, old in self._old_handlers.items():
            signal.signal(sig, old)
        if self.tmp and not self.keep_tmp:
            shutil.rmtree(self.tmp, ignore_errors=True)

    def _add_ns(self, ns):
        ip("netns", "add", ns)
        self._ns.append(ns)

    def _sink(self):
        if self._sink_ns is None:
            self._sink_ns = f"{self.tag}-sink"
            self._add_ns(self._sink_ns)
        return self._sink_ns

    def namespaces(self):
        """The namespaces of this lab that exist right now."""
        out = ip("netns", "list").stdout
        return [line.split()[0] for line in out.splitlines() if line.split() and line.split()[0].startswith(self.tag + "-")]

    # --- building ---------------------------------------------------------

    def subnet(self, cidr):
        net = Subnet(self, cidr, len(self._nets))
        self._nets.append(net)
        return net

    def host(self, name, net=None, addrs=None, ifname=None):
        """A host namespace; with a subnet, linked to it (interface eth0
        unless ifname says otherwise) with the given address(es)."""
        if not re.fullmatch(r"[a-z0-9][a-z0-9-]{0,9}", name) or name.startswith("br"):
            raise LabError(f"host name {name!r}: up to 10 of a-z, 0-9, '-', not starting with 'br'")
        if name in self._hosts:
            raise LabError(f"host {name} exists")
        h = Host(self, name, f"{self.tag}-{name}")
        self._hosts[name] = h
        if net is not None:
            h.attach(net, addrs, ifname=ifname)
        return h

    def start_vantiro(self, host, args=(), binary=None, env=None, banner_timeout=15, wine=None, sysfs=None):
        """Starts the program in `host` with a private HOME/XDG_CONFIG_HOME and
        BROWSER pointing at a recorder; returns once its banner is read. With
        `wine` (the path of Wine's loader), `binary` is a Windows program run
        under Wine with a fresh prefix of its own (WinePrefix). With `sysfs`
        ({interface name: folder}), the program runs in a private mount
        namespace where each folder stands in for that interface's folder
        under /sys/class/net (the host's own view stays as it is)."""
        binary = binary or os.environ.get("VANTIRO_BIN")
        if not binary:
            raise LabError("VANTIRO_BIN is not set")
        if sysfs and wine:
            raise LabError("sysfs folders are for the Linux program")
        app = Vantiro(self, host, binary, list(args), env, banner_timeout, wine, sysfs)
        self._apps.append(app)
        return app
