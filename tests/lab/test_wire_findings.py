"""Findings about the wire, through the real program: each appears where its
cause is on the wire and never where it is not.

One lab, two wires. On the clean wire a scanner sees ordinary devices: after
a quick and a deep scan its computer block keeps the single "ok" finding.
On the other wire, beside ordinary devices, are a device set for another
network (198.19.77.x, heard by its multicast announcements), two
self-assigned devices, and two devices that answer address resolution for
one address (one at once, one late enough for the kernel to take its answer
too); that scanner also has a second network on a tap device set to
100 Mb/s half duplex. Wi-Fi comes from the kernel's interface files, a test
folder standing in for an interface's folder in the program's own mount
namespace.

Takes about 30 s."""
import ipaddress
import json
import os
import re
import subprocess
import time
import unittest

from lab import PYTHON, Lab
from test_discovery import start_peer

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS = os.path.join(HERE, "peers")

CLEAN_NET = "198.18.30.0/24"
CLEAN_SCANNER = "198.18.30.2"
CLEAN_PEERS = {"studio": "198.18.30.10", "stagebox": "198.18.30.11"}
CLEAN_SILENT = "198.18.30.12"  # announces nothing; the deep scan finds it

NET = "198.18.40.0/24"
SCANNER = "198.18.40.2"
CAM = "198.18.40.10"          # an ordinary device of this network
OTHER = "198.19.77.250"       # set for another network, on this wire
SELF_ASSIGNED = ["169.254.10.11", "169.254.10.12"]
SELF_SCANNER = "169.254.10.2"  # a second scanner on this wire that got no address either
TWIN = "198.18.40.20"         # answered by FIRST at once and by LATE about 1.2 s later
FIRST_MAC = "02:00:00:00:40:22"
LATE_MAC = "02:00:00:00:40:11"  # sorts first: the texts name the two in ascending order
LINK = "198.18.41.2/28"       # lnk0, a tap device set to 100 Mb/s half duplex

OK = {"level": "ok", "text": "This computer has a normal network address."}
MULTI = {"level": "warn", "text": "This computer is on more than one network at once.",
         "fix": "Discovery goes out of each one, but your control software may pick the wrong one. Turn off "
                "Wi-Fi when you are cabled to a show network, or choose the right interface in Dante Controller "
                "or NDI Tools."}
WIFI_FIX = "Dante and NDI need a cable: Wi-Fi drops and delays multicast. Connect to the show network by cable."
SLOW_FIX = ("Audio and video networks need gigabit. Check the cable (a damaged pair drops the link to 100 Mb/s) "
            "and the switch port.")
HALF_FIX = ("Set the switch port and this computer both to automatic; a fixed speed on one side causes a duplex "
            "mismatch and lost packets.")
RANGE_FIX = re.compile(r"They are cabled to this network but set for another\. Give them addresses in your range, "
                       r"or add a second address such as (\d+\.\d+\.\d+\.\d+) to this computer \(no device answered "
                       r"from it in this scan\)\.")
SELF_FIX = ("They found no DHCP server. Devices and this computer must all use DHCP (or fixed addresses) or all use "
            "169.254: a mix cannot see each other. Check that the DHCP server is on and reachable, then restart "
            "those devices.")
ORDINARY_FIX = ("This computer found no DHCP server. Devices and this computer must all use DHCP (or fixed addresses) "
                "or all use 169.254: a mix cannot see each other. Check that the DHCP server is on and reachable, "
                "then unplug and replug this computer's cable, or give it a fixed address in the devices' range.")
OWN_SELF_FIX = ("Nothing gave it an address. That is normal on a direct cable to one Dante or NDI device with no "
                "router. Otherwise check the cable and that a DHCP server (usually the router) is on that network.")
TWIN_TEXT = f"Two devices answer at {TWIN}: {min(FIRST_MAC, LATE_MAC)} and {max(FIRST_MAC, LATE_MAC)}."
TWIN_FIX = "Give one of them another address; until then connections to either break at random."


def iface(name, cidr, medium="wired", speed=None, duplex=None):
    """An interface entry of the computer block, its keys in the document's order."""
    entry = {"name": name, "ip": cidr.split("/")[0], "subnet": cidr, "linkLocal": False, "vpn": False,
             "medium": medium}
    if speed is not None:
        entry["speed"] = speed
    if duplex is not None:
        entry["duplex"] = duplex
    return entry


def announce(lab, host, addr, name, every=None):
    spec = {"server": f"{name}.local.", "services": [
        {"type": "_http._tcp.local.", "name": name.title(), "port": 80}]}
    if every:
        spec["announce_every"] = every
    path = os.path.join(lab.tmp, f"{name}.json")
    with open(path, "w") as f:
        json.dump(spec, f)
    return start_peer(host, [PYTHON, "-I", os.path.join(PEERS, "mdns_peer.py"), addr, path], name)


def devices(state):
    return {d["ip"]: d for d in state["devices"]}


def deep_scan(app, since):
    app.api("POST", "/api/scan", query={"deep": "1"})
    return app.wait_scan_done(timeout=180, since=since)


class WireFindings(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.lab = lab = Lab("vf").__enter__()
        try:
            cls.build_clean_wire(lab)
            cls.build_faulty_wire(lab)
        except BaseException:
            lab.close()
            raise

    @classmethod
    def build_clean_wire(cls, lab):
        net = lab.subnet(CLEAN_NET)
        cls.clean = lab.host("clean", net, CLEAN_SCANNER + "/24")
        for name, addr in CLEAN_PEERS.items():
            announce(lab, lab.host(name, net, addr + "/24"), addr, name)
        lab.host("silent", net, CLEAN_SILENT + "/24")

    @classmethod
    def build_faulty_wire(cls, lab):
        net = lab.subnet(NET)
        cls.scn = lab.host("scanner", net, SCANNER + "/24")
        cls.self_scn = lab.host("selfscan", net)
        cls.self_scn.add_addrs("eth0", [SELF_SCANNER + "/16"])
        # Nothing is behind lnk0, so every device is heard on eth0, whichever
        # of the program's sockets the kernel hands a datagram to (sockets
        # sharing a port with SO_REUSEPORT share out the group's datagrams,
        # whatever interface each joined on).
        cls.scn.add_iface("lnk0", kind="tap", addrs=[LINK])
        cls.scn.run(["ethtool", "-s", "lnk0", "speed", "100", "duplex", "half"], check=True)
        # The devices heard on this wire announce themselves every second:
        # python3-zeroconf multicasts an answer to a question only when it
        # has not lately, so without these a later scan might hear nothing.
        announce(lab, lab.host("cam", net, CAM + "/24"), CAM, "camera", every=1.0)
        # Only the foreign address, and no route back: its unicast answers
        # cannot leave, its multicasts reach the wire.
        other = lab.host("other", net)
        other.add_addrs("eth0", [OTHER + "/24"])
        announce(lab, other, OTHER, "projector", every=1.0)
        for i, addr in enumerate(SELF_ASSIGNED):
            h = lab.host(f"auto{i}", net)
            h.add_addrs("eth0", [addr + "/16"])
            announce(lab, h, addr, f"stagebox{i}", every=1.0)
        first = lab.host("first", net)
        first.run(["ip", "link", "set", "eth0", "address", FIRST_MAC], check=True)
        first.add_addrs("eth0", [TWIN + "/24"])
        late = lab.host("late", net)  # no address: a raw socket answers for TWIN
        late.run(["ip", "link", "set", "eth0", "address", LATE_MAC], check=True)
        cls.late_log = os.path.join(lab.tmp, "late.log")
        start_peer(late, [PYTHON, "-I", os.path.join(PEERS, "arp_late_peer.py"), "eth0", TWIN, "1.15", "1.3",
                          cls.late_log], "late")

    @classmethod
    def tearDownClass(cls):
        cls.lab.close()

    def start(self, host):
        app = self.lab.start_vantiro(host, args=["--no-browser"])
        self.addCleanup(app.stop)
        return app

    def test_clean_wire_keeps_the_single_ok_finding(self):
        app = self.start(self.clean)
        quick = app.wait_scan_done(timeout=60)
        self.assertEqual(quick["computer"], {
            "findings": [OK], "interfaces": [iface("eth0", CLEAN_SCANNER + "/24", speed=10000, duplex="full")]})
        self.assertEqual(list(quick["computer"]["interfaces"][0]),
                         ["name", "ip", "subnet", "linkLocal", "vpn", "medium", "speed", "duplex"])
        deep = deep_scan(app, quick["scan"]["finished"])
        self.assertEqual(deep["computer"]["findings"], [OK])
        found = devices(deep)
        self.assertLessEqual({*CLEAN_PEERS.values(), CLEAN_SILENT}, set(found))  # the scans saw the wire
        self.assertEqual([ip for ip, d in found.items() if "macs" in d], [])

    def test_faulty_wire(self):
        app = self.start(self.scn)
        quick = app.wait_scan_done(timeout=60)
        self.scn.run(["ip", "neigh", "flush", "all"], check=True)  # the deep scan resolves by broadcast
        monitor = self.scn.spawn(["ip", "-ts", "monitor", "neigh"], stdout=subprocess.PIPE, text=True)
        time.sleep(0.3)  # listening before the scan asks
        started = time.time()
        deep = deep_scan(app, quick["scan"]["finished"])
        monitor.kill()
        seen = [line.strip() for line in monitor.stdout if TWIN + " " in line]
        found = devices(deep)
        why = (f"the scanner's neighbour entry for {TWIN} during the deep scan: {seen}; "
               f"late answers at +s: {self.late_answers(started)}")

        with self.subTest("the links"):
            self.assertEqual(deep["computer"]["interfaces"], [
                iface("eth0", SCANNER + "/24", speed=10000, duplex="full"),
                iface("lnk0", LINK, speed=100, duplex="half")])
        link = [MULTI, {"level": "warn", "text": "lnk0 runs at 100 Mb/s.", "fix": SLOW_FIX},
                {"level": "bad", "text": "lnk0 runs at half duplex.", "fix": HALF_FIX}]
        wire = [{"level": "warn", "text": "2 devices on eth0 have self-assigned 169.254 addresses and this "
                                          "computer does not.", "fix": SELF_FIX},
                {"level": "warn", "text": "1 device on eth0 has an address in 198.19.77.x, which this computer "
                                          "is not on.", "fix": "(checked below)"}]
        twin = {"level": "bad", "text": TWIN_TEXT, "fix": TWIN_FIX}
        # After the quick scan nothing has asked for the twins' address yet.
        for when, state, expected in (("quick scan", quick, link + wire), ("deep scan", deep, link + wire + [twin])):
            with self.subTest(f"the findings after the {when}"):
                self.assertEqual(self.findings(state), expected, why)
            with self.subTest(f"the address suggested after the {when}"):
                self.check_range_fix(state)
        with self.subTest("the devices behind the findings"):
            self.assertIn(OTHER, found)
            self.assertLessEqual(set(SELF_ASSIGNED), set(found))
            self.assertEqual(found[TWIN].get("macs"), sorted([FIRST_MAC, LATE_MAC]), why)
            self.assertEqual([ip for ip, d in found.items() if "macs" in d], [TWIN])
        with self.subTest("the device check"):
            check = app.api("POST", "/api/check", query={"ip": TWIN})
            self.assertEqual([f for f in check["findings"] if f["text"].startswith("Two devices")], [twin])
            other = app.api("POST", "/api/check", query={"ip": CAM})
            self.assertEqual([f["text"] for f in other["findings"] if f["text"].startswith("Two devices")], [])

    def test_self_assigned_computer_among_ordinary_devices(self):
        # The camera and the device set for 198.19.77.x are ordinary to this
        # scanner; the devices with 169.254 addresses are its own kind.
        quick = self.start(self.self_scn).wait_scan_done(timeout=60)
        self.assertEqual(quick["computer"]["findings"], [
            {"level": "warn", "text": f"eth0 has a self-assigned address ({SELF_SCANNER}).", "fix": OWN_SELF_FIX},
            {"level": "warn", "text": "2 devices on eth0 have ordinary addresses and this computer has only a "
                                      "self-assigned one.", "fix": ORDINARY_FIX}])
        self.assertLessEqual({CAM, OTHER, *SELF_ASSIGNED}, set(devices(quick)))

    def findings(self, state):
        """The computer's findings, the range finding's fix (which names an
        address of the program's choosing) replaced by a marker."""
        out = []
        for f in state["computer"]["findings"]:
            if RANGE_FIX.fullmatch(f.get("fix", "")):
                f = dict(f, fix="(checked below)")
            out.append(f)
        return out

    def check_range_fix(self, state):
        fixes = [RANGE_FIX.fullmatch(f.get("fix", "")) for f in state["computer"]["findings"]]
        suggested = [m.group(1) for m in fixes if m]
        self.assertEqual(len(suggested), 1, state["computer"]["findings"])
        addr = ipaddress.ip_address(suggested[0])
        net = ipaddress.ip_network("198.19.77.0/24")
        self.assertIn(addr, net)
        self.assertNotIn(addr, (net.network_address, net.broadcast_address))
        self.assertNotIn(suggested[0], devices(state))

    def late_answers(self, since):
        try:
            with open(self.late_log) as f:
                return [round(json.loads(line)["t"] - since, 2) for line in f]
        except FileNotFoundError:
            return []

    def test_wifi_and_link_facts_from_the_kernel_files(self):
        h = self.lab.host("wifi")
        h.add_iface("wlan0", addrs=["198.18.31.2/24"])
        real = h.sysfs_files("wlan0")
        wifi = [{"level": "warn", "text": "wlan0 is a Wi-Fi connection.", "fix": WIFI_FIX}]
        cases = [
            # name, files ({name: text}; None: a folder), links, findings, speed, duplex
            ("a wireless folder", {"type": "1\n", "uevent": "DEVTYPE=wlan\nINTERFACE=wlan0\n", "wireless": None,
                                   "speed": "300\n", "duplex": "full\n"}, {}, wifi, "wifi", 300, "full"),
            # Wi-Fi drivers tell no speed or duplex: the files are there but
            # cannot be read (here: folders).
            ("a phy80211 link", {"type": "1\n", "uevent": "INTERFACE=wlan0\n", "phy": None, "speed": None,
                                 "duplex": None}, {"phy80211": "phy"}, wifi, "wifi", None, None),
            ("a gigabit cable", {"type": "1\n", "uevent": "INTERFACE=wlan0\n", "speed": "1000\n",
                                 "duplex": "full\n"}, {}, [OK], "wired", 1000, "full"),
            ("a cable without link facts", {"type": "1\n", "uevent": "INTERFACE=wlan0\n", "speed": "-1\n",
                                            "duplex": "unknown\n"}, {}, [OK], "wired", None, None),
        ]
        for i, (what, files, links, findings, medium, speed, duplex) in enumerate(cases):
            with self.subTest(what):
                folder = self.sysfs_folder(f"wlan0-{i}", dict(real, **files), links)
                app = self.lab.start_vantiro(h, args=["--no-browser"], sysfs={"wlan0": folder})
                try:
                    computer = app.state()["computer"]
                finally:
                    app.stop()
                self.assertEqual(computer, {"findings": findings, "interfaces": [
                    iface("wlan0", "198.18.31.2/24", medium, speed, duplex)]})
        # The namespace itself still shows the real folder.
        self.assertEqual(h.sysfs_files("wlan0"), real)

    def sysfs_folder(self, name, files, links):
        folder = os.path.join(self.lab.tmp, name)
        os.makedirs(folder)
        for fname, text in files.items():
            path = os.path.join(folder, fname)
            if text is None:
                os.makedirs(path)
            else:
                with open(path, "w") as f:
                    f.write(text)
        for lname, target in links.items():
            os.symlink(target, os.path.join(folder, lname))
        return folder


if __name__ == "__main__":
    unittest.main()
