"""Discovery against real responders: python3-zeroconf (multicast DNS),
minidlna (SSDP and its UPnP description) and scripted WS-Discovery
responders (an ONVIF camera and a print device). The program runs in the
scanner's namespace; a tap host logs what the scanner multicasts, to check
the timing of its bursts and sendings."""
import json
import os
import subprocess
import time
import unittest
import urllib.request

from lab import PYTHON, Lab, LabError, wait_for
from zeroconf import DNSIncoming

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS = os.path.join(HERE, "peers")
SCANNER = "198.18.1.2"

MDNS_HOSTS = {
    "studio": ("198.18.1.10", {
        "server": "studio-pc.local.",
        "services": [
            {"type": "_http._tcp.local.", "name": "Studio Web", "port": 8080, "txt": {"path": "admin"}},
            {"type": "_ndi._tcp.local.", "name": "STUDIO-PC (Cam 1)", "port": 5961},
            {"type": "_device-info._tcp.local.", "name": "STUDIO-PC", "txt": {"model": "MacPro7,1"}},
            # Not among the browsed types: found through the enumeration answer.
            {"type": "_labtool._tcp.local.", "name": "Studio Tool", "port": 9999},
        ]}),
    "dante": ("198.18.1.11", {
        "server": "stagebox.local.",
        "services": [{"type": "_netaudio-arc._udp.local.", "name": "Stage-Box-16", "port": 4440}]}),
    "printer": ("198.18.1.12", {
        "server": "brn3c2af4.local.",
        "services": [{"type": "_ipp._tcp.local.", "name": "Office Printer", "port": 631,
                      "txt": {"usb_MFG": "Brother", "usb_MDL": "HL-L2350DW", "ty": "Brother HL-L2350DW",
                              "rp": "ipp/print"}}]}),
}
DLNA = "198.18.1.20"
CAMERA = "198.18.1.30"
WSD_PRINTER = "198.18.1.31"
TAP = "198.18.1.5"


def start_peer(host, argv, what):
    """Starts a peer that prints "ready" once it listens."""
    p = host.spawn(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    line = p.stdout.readline()
    if "ready" not in line:
        raise LabError(f"{what} did not start: {line}{p.stdout.read() if p.poll() is not None else ''}")
    return p


def start_minidlna(lab, host, addr=DLNA):
    root = os.path.join(lab.tmp, "minidlna")
    for d in ("media", "db", "log"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    conf = os.path.join(root, "minidlna.conf")
    with open(conf, "w") as f:
        f.write(f"media_dir={root}/media\ndb_dir={root}/db\nlog_dir={root}/log\nport=8200\n"
                "network_interface=eth0\nfriendly_name=Lab Media\ninotify=no\nnotify_interval=600\n"
                "serial=12345678\nmodel_number=1.3.0\n")
    host.spawn(["/usr/sbin/minidlnad", "-S", "-R", "-f", conf, "-P", os.path.join(root, "pid")],
               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def serving():
        try:
            with urllib.request.urlopen(f"http://{addr}:8200/rootDesc.xml", timeout=1) as r:
                return r.read()
        except OSError:
            return None
    return wait_for(lambda: host.call(serving), 20, 0.2, "minidlna to serve its description")


def read_log(path, since, port=None):
    out = []
    if not os.path.exists(path):
        return out
    with open(path) as f:
        for line in f:
            e = json.loads(line)
            if e["t"] >= since and e.get("from") == SCANNER and (port is None or e.get("port") == port):
                out.append(e)
    return out


class Discovery(unittest.TestCase):
    def test_real_responders_become_devices_and_sendings_follow_their_timing(self):
        with Lab("vd") as lab:
            net = lab.subnet("198.18.1.0/24")
            scn = lab.host("scanner", net, SCANNER + "/24")
            tap = lab.host("tap", net, TAP + "/24")
            tap_log = os.path.join(lab.tmp, "tap.log")
            start_peer(tap, [PYTHON, "-I", os.path.join(PEERS, "tap_peer.py"), TAP, tap_log], "tap")
            for name, (addr, spec) in MDNS_HOSTS.items():
                h = lab.host(name, net, addr + "/24")
                spec_path = os.path.join(lab.tmp, name + ".json")
                with open(spec_path, "w") as f:
                    json.dump(spec, f)
                start_peer(h, [PYTHON, "-I", os.path.join(PEERS, "mdns_peer.py"), addr, spec_path], name)
            desc = start_minidlna(lab, lab.host("dlna", net, DLNA + "/24"))
            self.assertIn(b"Lab Media", desc)
            wsd_logs = {}
            for name, addr, role in (("cam", CAMERA, "camera"), ("wsdprn", WSD_PRINTER, "printer")):
                wsd_logs[role] = os.path.join(lab.tmp, name + ".log")
                start_peer(lab.host(name, net, addr + "/24"),
                           [PYTHON, "-I", os.path.join(PEERS, "wsd_peer.py"), addr, role, wsd_logs[role]], name)
            time.sleep(1.5)  # let the responders' own start-up announcements pass

            t0 = time.time()
            app = lab.start_vantiro(scn, args=["--no-browser"])  # start-up runs a quick scan
            state = app.wait_scan_done(timeout=60)
            devs = {d["ip"]: d for d in state["devices"]}

            with self.subTest("studio: NDI, web service, device info"):
                d = devs["198.18.1.10"]
                self.assertEqual(d["via"], ["Bonjour"])
                self.assertEqual(d["host"], "studio-pc")
                self.assertEqual(d["name"], "STUDIO-PC")  # NDI rank 2 over the web service's rank 1
                self.assertEqual(d["kinds"], ["NDI"])
                self.assertEqual(d["model"], "MacPro7,1")
                svc = {(s["type"], s["name"]): s for s in d["services"]}
                self.assertEqual(svc[("_http._tcp", "Studio Web")]["port"], 8080)
                self.assertEqual(svc[("_http._tcp", "Studio Web")]["txt"], {"path": "admin"})
                self.assertEqual(svc[("_ndi._tcp", "STUDIO-PC (Cam 1)")]["port"], 5961)
                self.assertIn(("_device-info._tcp", "STUDIO-PC"), svc)
                self.assertEqual(svc[("_labtool._tcp", "Studio Tool")]["port"], 9999)
                self.assertEqual(d["links"], [{"label": "Web page", "url": "http://198.18.1.10:8080/admin"}])

            with self.subTest("Dante box"):
                d = devs["198.18.1.11"]
                self.assertEqual((d["name"], d["kinds"], d["host"]), ("Stage-Box-16", ["Dante"], "stagebox"))
                self.assertEqual(d["services"][0]["port"], 4440)

            with self.subTest("IPP printer"):
                d = devs["198.18.1.12"]
                self.assertEqual((d["name"], d["kinds"]), ("Office Printer", ["Printer"]))
                self.assertEqual((d["maker"], d["model"]), ("Brother", "HL-L2350DW"))
                self.assertNotIn("links", d)

            with self.subTest("minidlna"):
                d = devs[DLNA]
                self.assertEqual(d["via"], ["UPnP"])
                self.assertEqual(d["name"], "Lab Media")
                self.assertEqual(d["kinds"], ["Media"])
                self.assertEqual(d["maker"], "Justin Maggard")
                self.assertTrue(d["model"].endswith(" 1.3.0"), d["model"])
                self.assertEqual(d["links"], [{"label": "Web page", "url": f"http://{DLNA}:8200/"}])
                names = {s["name"] for s in d["services"] if s["type"] == "upnp"}
                self.assertIn("upnp:rootdevice", names)
                self.assertIn("urn:schemas-upnp-org:device:MediaServer:1", names)
                self.assertTrue(all(s["txt"]["server"] for s in d["services"]))

            with self.subTest("ONVIF camera"):
                d = devs[CAMERA]
                self.assertEqual(d["via"], ["ONVIF"])
                self.assertEqual(d["kinds"], ["Camera"])
                self.assertEqual((d["name"], d["maker"], d["model"]), ("Front Door Cam", "Acme Vision", "IPC-HDW2431T"))
                self.assertEqual(d["services"], [{"type": "onvif", "name": "ONVIF device service"}])
                self.assertEqual(d["links"], [{"label": "Web page", "url": f"http://{CAMERA}/"}])

            with self.subTest("WS-Discovery print device"):
                d = devs[WSD_PRINTER]
                self.assertEqual(d["via"], ["ONVIF"])
                self.assertIsNone(d["kinds"])
                self.assertEqual(d["services"], [{"type": "ws-discovery", "name": "wsdp:Device wprt:PrintDeviceType"}])
                self.assertEqual(d["links"], [{"label": "Web page", "url": f"http://{WSD_PRINTER}:5357/"}])

            with self.subTest("nothing else answered"):
                self.assertNotIn(TAP, devs)

            with self.subTest("mDNS bursts"):
                self._check_mdns(read_log(tap_log, t0, 5353))
            with self.subTest("SSDP sendings"):
                sent = read_log(tap_log, t0, 1900)
                self.assertEqual([len(bytes.fromhex(e["hex"])) for e in sent], [94, 101, 94, 101])
                gap = sent[2]["t"] - sent[0]["t"]
                self.assertGreater(gap, 0.7)
                self.assertLess(gap, 1.3)
            with self.subTest("WS-Discovery sendings"):
                sent = read_log(tap_log, t0, 3702)
                self.assertEqual([len(bytes.fromhex(e["hex"])) for e in sent], [681, 665, 636, 725] * 3)
                ids = [e["id"] for e in read_log(wsd_logs["camera"], t0)]
                self.assertEqual(len(ids), 12)
                self.assertEqual(len(set(ids)), 4)
                self.assertEqual(ids[:4], ids[4:8])
                self.assertEqual(ids[:4], ids[8:])
                times = [sent[i]["t"] - sent[0]["t"] for i in (0, 4, 8)]
                self.assertAlmostEqual(times[1], 0.8, delta=0.3)
                self.assertAlmostEqual(times[2], 2.4, delta=0.4)

            # A stop during the first waits: the remaining sendings go out at
            # once, the bursts end, and the scan finishes soon after.
            first = state["scan"]["finished"]
            time.sleep(1.1)  # the finish time has whole seconds
            t1 = time.time()
            app.api("POST", "/api/scan")
            time.sleep(0.3)
            app.api("POST", "/api/stop")
            t_stop = time.time()
            again = app.wait_scan_done(timeout=30, since=first)
            took = time.time() - t_stop
            with self.subTest("stop"):
                self.assertLess(took, 3.0)
                wsd = read_log(tap_log, t1, 3702)
                self.assertEqual(len(wsd), 12)
                self.assertLess(wsd[-1]["t"] - t_stop, 0.5)
                ssdp = read_log(tap_log, t1, 1900)
                self.assertEqual(len(ssdp), 4)
                enum = [e for e in read_log(tap_log, t1, 5353) if self._enumeration(e)]
                self.assertEqual(len(enum), 1)
                self.assertEqual(len(again["devices"]), len(state["devices"]))

    @staticmethod
    def _questions(e):
        msg = DNSIncoming(bytes.fromhex(e["hex"]))
        return [(q.name.lower(), q.type, q.class_ | (0x8000 if q.unique else 0)) for q in msg.questions]

    def _enumeration(self, e):
        return any(n == "_services._dns-sd._udp.local." for n, _, _ in self._questions(e))

    def _check_mdns(self, sent):
        self.assertTrue(sent, "no mDNS query heard")
        enum = [e for e in sent if self._enumeration(e)]
        self.assertEqual(len(enum), 5)
        offsets = [e["t"] - enum[0]["t"] for e in enum]
        for got, want in zip(offsets, [0, 0.7, 2.2, 3.7, 5.2]):
            self.assertAlmostEqual(got, want, delta=0.35)
        seen = {}
        for e in sent:
            for name, qtype, cls in self._questions(e):
                self.assertEqual(cls, 0x8001)
                if name != "_services._dns-sd._udp.local.":
                    seen[(name, qtype)] = seen.get((name, qtype), 0) + 1
        self.assertEqual([k for k, n in seen.items() if n > 1], [])
        # The first burst: the enumeration, then the 23 types in 12 and 11.
        first = [e for e in sent if e["t"] - enum[0]["t"] < 0.3]
        self.assertEqual([len(self._questions(e)) for e in first][:3], [1, 12, 11])
        # A type learnt from the enumeration answer is asked in a later burst.
        asked = [e for e in sent if ("_labtool._tcp.local.", 12, 0x8001) in self._questions(e)]
        self.assertEqual(len(asked), 1)
        self.assertGreater(asked[0]["t"] - enum[0]["t"], 0.5)


if __name__ == "__main__":
    unittest.main()
