"""The Linux program and the Windows program (vantiro.exe under Wine) find
the same devices with the same facts. Both run, one after the other, in the
scanner of one lab: multicast DNS hosts (python3-zeroconf), a UPnP media
server (minidlna), an ONVIF camera and a Windows computer (wsdd) answering
WS-Discovery, web servers (gzip, TLS, a redirect to TLS), a host that refuses
every port, a host that never answers a knock, an empty address and a
neighbour with a registered hardware address. After the start-up's quick scan
and after a deep scan, every device record of one program must equal the
other's field by field, apart from the times "seen" and "firstSeen".

    VANTIRO_BIN=build/vantiro VANTIRO_EXE=build-win/vantiro.exe \\
      /usr/bin/python3 -I tests/lab/run.py tests/windows/lab_parity.py

WINE (default /usr/lib/wine/wine64) names Wine's loader."""
import json
import os
import time
import unittest

import sweep_lab as sl
from lab import PYTHON, Lab, wait_for
from test_arp_unresolved import touch
from test_discovery import MDNS_HOSTS, PEERS, start_minidlna, start_peer
from test_wsd_computers import start_wsdd

WINE = os.environ.get("WINE", "/usr/lib/wine/wine64")
NET = "198.18.62.0/24"
SCANNER = "198.18.62.2"
EMPTY = "198.18.62.90"
VENDOR_MAC = "00:1b:21:12:34:57"  # a registered block, unlike the lab's 02:… addresses

# name -> (address, [web server configs], socat ports)
HOSTS = {
    "web": ("198.18.62.50", [{"port": 80, "server": "LabWeb/1.0", "pages": {
        "/": {"title": "\n   Stage &amp; Lights\n\t Left  ", "gzip": True}}}], []),
    "tls": ("198.18.62.51", [{"port": 443, "tls": True, "server": "TLSBox/1", "pages": {
        "/": {"title": "Secure &quot;Panel&quot;"}}}], []),
    "login": ("198.18.62.52", [
        {"port": 8080, "server": "Plain", "pages": {
            "/": {"status": 301, "location": "https://198.18.62.52:8443/login", "title": "Moving"}}},
        {"port": 8443, "tls": True, "server": "LoginTLS", "pages": {"/login": {"title": "Login Page"}}}], []),
    "svc": ("198.18.62.53", [], [22, 554, 9100]),
    "refuser": ("198.18.62.60", [], []),
    "silent": ("198.18.62.61", [], [80]),
    "vendor": ("198.18.62.70", [], [5960]),
}
MDNS = {"studio": "198.18.62.10", "printer": "198.18.62.12"}
DLNA = "198.18.62.20"
CAMERA = "198.18.62.30"
COMPUTER = "198.18.62.40"


def build(lab):
    """The lab: returns the scanner and every host (the scanner too)."""
    net = lab.subnet(NET)
    scanner = lab.host("scanner", net, SCANNER + "/24")
    hosts = [scanner]
    for name, addr in MDNS.items():
        path = os.path.join(lab.tmp, name + ".json")
        with open(path, "w") as f:
            json.dump(MDNS_HOSTS[name][1], f)
        h = lab.host(name, net, addr + "/24")
        hosts.append(h)
        start_peer(h, [PYTHON, "-I", os.path.join(PEERS, "mdns_peer.py"), addr, path], name)
    dlna = lab.host("dlna", net, DLNA + "/24")
    start_minidlna(lab, dlna, DLNA)
    cam = lab.host("cam", net, CAMERA + "/24")
    start_peer(cam,
               [PYTHON, "-I", os.path.join(PEERS, "wsd_peer.py"), CAMERA, "camera",
                os.path.join(lab.tmp, "cam.log")], "cam")
    win = lab.host("win", net, COMPUTER + "/24")
    start_wsdd(win, "SHOWPC")
    hosts += [dlna, cam, win]
    tls = sl.make_cert(lab.tmp)
    for name, (addr, webs, ports) in HOSTS.items():
        h = lab.host(name, net, addr + "/24")
        hosts.append(h)
        if name == "vendor":
            h.run(["ip", "link", "set", "dev", "eth0", "address", VENDOR_MAC], check=True)
        if name == "silent":
            # Answers ARP but routes nothing back to the scanner: knocks get no answer.
            h.run(["ip", "route", "add", "blackhole", SCANNER + "/32"], check=True)
        sl.serve(lab, h, name, addr, webs, ports, tls)
    return scanner, hosts


def records(state):
    """The device records in their order, without the times they were seen."""
    return [{k: v for k, v in d.items() if k not in ("seen", "firstSeen")} for d in state["devices"]]


def differences(linux, windows):
    """Every field that differs, as text lines: "ip field: linux … / windows …"."""
    out = []
    a, b = ({d["ip"]: d for d in side} for side in (linux, windows))
    for ip in sorted(set(a) | set(b), key=lambda x: tuple(int(p) for p in x.split("."))):
        if ip not in a or ip not in b:
            out.append(f"{ip}: only the {'Linux' if ip in a else 'Windows'} program lists it: "
                       f"{json.dumps(a.get(ip) or b.get(ip))}")
            continue
        for key in list(a[ip]) + [k for k in b[ip] if k not in a[ip]]:
            if a[ip].get(key, "(left out)") != b[ip].get(key, "(left out)"):
                out.append(f"{ip} {key}: Linux {json.dumps(a[ip].get(key, '(left out)'))} / "
                           f"Windows {json.dumps(b[ip].get(key, '(left out)'))}")
    if not out and [d["ip"] for d in linux] != [d["ip"] for d in windows]:
        out.append(f"order: Linux {[d['ip'] for d in linux]} / Windows {[d['ip'] for d in windows]}")
    if not out and json.dumps(linux) != json.dumps(windows):
        out.append("the records are equal but their fields come in another order")
    return out


class Parity(unittest.TestCase):
    def scan_both_ways(self, lab, hosts, binary, wine=None):
        """The start-up's quick scan, then a deep scan; their device records.
        Each run starts with every neighbour table of the lab empty, so that
        the scanner's table fills the same way for both programs (a peer that
        answers resolves the scanner, which makes an entry on the scanner's
        side too), and then holds the vendor's neighbour alone."""
        scanner = hosts[0]
        for h in hosts:
            h.run(["ip", "neigh", "flush", "all"], check=True)
        touch(scanner, HOSTS["vendor"][0])
        wait_for(lambda: HOSTS["vendor"][0] in scanner.neighbours(), 5, what="the vendor's neighbour entry")
        app = lab.start_vantiro(scanner, args=["--no-browser"], binary=binary, wine=wine,
                                banner_timeout=60 if wine else 15)
        try:
            quick = app.wait_scan_done(timeout=90)
            app.api("POST", "/api/scan", query={"deep": "1"})
            deep = app.wait_scan_done(timeout=240, since=quick["scan"]["finished"])
        finally:
            app.stop()
        return records(quick), records(deep)

    def test_linux_and_windows_programs_list_the_same_devices(self):
        exe = os.environ.get("VANTIRO_EXE")
        if not exe:
            self.fail("VANTIRO_EXE is not set")
        with Lab("vq") as lab:
            _, hosts = build(lab)
            time.sleep(1.5)  # let the responders' own start-up announcements pass
            linux = self.scan_both_ways(lab, hosts, os.environ["VANTIRO_BIN"])
            windows = self.scan_both_ways(lab, hosts, os.path.abspath(exe), wine=WINE)

        for name, lin, win in (("quick", linux[0], windows[0]), ("deep", linux[1], windows[1])):
            with self.subTest(scan=name):
                diff = differences(lin, win)
                self.assertEqual(diff, [], f"{name} scan:\n" + "\n".join(diff))

        with self.subTest("the lab's devices were found"):
            ips = {d["ip"] for d in linux[1]}
            want = set(MDNS.values()) | {DLNA, CAMERA, COMPUTER} | {a for a, _, _ in HOSTS.values()}
            self.assertLessEqual(want, ips)
            self.assertNotIn(EMPTY, ips)
            quick_ips = {d["ip"] for d in linux[0]}
            self.assertLessEqual(set(MDNS.values()) | {DLNA, CAMERA, COMPUTER, HOSTS["vendor"][0]}, quick_ips)
            by_ip = {d["ip"]: d for d in linux[1]}
            self.assertEqual((by_ip[HOSTS["vendor"][0]]["mac"], by_ip[HOSTS["vendor"][0]]["vendor"]),
                             (VENDOR_MAC, "Intel Corporate"))
            self.assertEqual(by_ip[HOSTS["silent"][0]].get("ports"), None)
            self.assertEqual(by_ip[COMPUTER]["name"], "SHOWPC")


if __name__ == "__main__":
    unittest.main()
