"""WS-Discovery hosts that answer only a "wsdp:Device" Probe and leave out
their transport addresses, as Windows computers do: Debian's wsdd stands in
for one and is named after a quick scan through Resolve and a metadata Get;
scripted hosts serve hostile metadata (huge, malformed, slow, a redirect,
addresses of another host) that names nothing and does not hold the scan."""
import json
import os
import subprocess
import time
import unittest

from lab import PYTHON, Lab, wait_for
from test_discovery import PEERS, start_peer

WSDD = "/usr/sbin/wsdd"


def read_log(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def start_wsdd(host, name):
    """wsdd on the host's eth0, IPv4 only; ready once its HTTP port listens."""
    host.spawn([WSDD, "-4", "-i", "eth0", "-n", name], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for(lambda: ":5357" in host.run(["ss", "-ltn"]).stdout, 20, 0.2, f"wsdd {name} to listen")


class WsdComputers(unittest.TestCase):
    def test_wsdd_host_is_named_by_its_metadata(self):
        scanner, win, both, cam = "198.18.6.2", "198.18.6.20", "198.18.6.21", "198.18.6.30"
        with Lab("vw") as lab:
            net = lab.subnet("198.18.6.0/24")
            scn = lab.host("scanner", net, scanner + "/24")
            start_wsdd(lab.host("win", net, win + "/24"), "SOMENAME")
            # A host that answers the ONVIF Probes' untyped one (a print device)
            # and the "wsdp:Device" one (wsdd) keeps one record. Both wsdd
            # derive their endpoint from the lab's one host name, as computers
            # made from one disk image may share theirs.
            h = lab.host("both", net, both + "/24")
            start_wsdd(h, "BOTHNAME")
            start_peer(h, [PYTHON, "-I", os.path.join(PEERS, "wsd_peer.py"), both, "printer",
                           os.path.join(lab.tmp, "both.log")], "both")
            start_peer(lab.host("cam", net, cam + "/24"),
                       [PYTHON, "-I", os.path.join(PEERS, "wsd_peer.py"), cam, "camera",
                        os.path.join(lab.tmp, "cam.log")], "cam")
            time.sleep(1.5)  # let the start-up announcements pass

            t0 = time.time()
            app = lab.start_vantiro(scn, args=["--no-browser"])  # start-up runs a quick scan
            state = app.wait_scan_done(timeout=60)
            took = time.time() - t0
            devs = [d for d in state["devices"]]
            by_ip = {d["ip"]: d for d in devs}

            with self.subTest("wsdd named by its computer name"):
                d = by_ip[win]
                self.assertEqual((d["name"], d["maker"], d["model"]), ("SOMENAME", "wsdd", "wsdd"))
                self.assertEqual(d["via"], ["ONVIF"])
                self.assertIsNone(d["kinds"])
                self.assertEqual(d["services"], [{"type": "ws-discovery", "name": "wsdp:Device pub:Computer"}])
                self.assertEqual([x["ip"] for x in devs if x["name"] == "SOMENAME"], [win])

            with self.subTest("a host answering both kinds of Probe keeps one record"):
                d = by_ip[both]
                self.assertEqual(d["name"], "BOTHNAME")
                self.assertEqual(sorted(s["name"] for s in d["services"]),
                                 ["wsdp:Device pub:Computer", "wsdp:Device wprt:PrintDeviceType"])
                self.assertEqual([x["ip"] for x in devs if x["name"] == "BOTHNAME"], [both])

            with self.subTest("a camera answers the device Probe too and stays as it was"):
                d = by_ip[cam]
                self.assertEqual((d["name"], d["kinds"]), ("Front Door Cam", ["Camera"]))
                self.assertEqual(d["services"], [{"type": "onvif", "name": "ONVIF device service"}])
                types = [e["types"] for e in read_log(os.path.join(lab.tmp, "cam.log")) if e["from"] == scanner]
                self.assertEqual(types.count("wsdp:Device"), 3)

            with self.subTest("only lab hosts listed"):
                self.assertEqual(sorted(by_ip), sorted([win, both, cam]))
            self.assertLess(took, 15)

    def test_hostile_metadata_names_nothing_and_does_not_hold_the_scan(self):
        scanner, good = "198.18.7.2", "198.18.7.20"
        hosts = {"good": (good, "good:LABPC"), "huge": ("198.18.7.21", "huge"),
                 "malformed": ("198.18.7.22", "malformed"), "slow": ("198.18.7.23", "slow"),
                 "redirect": ("198.18.7.24", "redirect"), "elsewhere": ("198.18.7.25", "elsewhere:" + good)}
        with Lab("vh") as lab:
            net = lab.subnet("198.18.7.0/24")
            scn = lab.host("scanner", net, scanner + "/24")
            logs = {}
            for name, (addr, mode) in hosts.items():
                logs[name] = os.path.join(lab.tmp, name + ".log")
                start_peer(lab.host(name, net, addr + "/24"),
                           [PYTHON, "-I", os.path.join(PEERS, "wsd_computer_peer.py"), addr, mode, logs[name]], name)

            t0 = time.time()
            app = lab.start_vantiro(scn, args=["--no-browser"])
            state = app.wait_scan_done(timeout=60)
            took = time.time() - t0
            devs = {d["ip"]: d for d in state["devices"]}
            self.assertTrue(app.running())

            with self.subTest("the genuine computer is named"):
                d = devs[good]
                self.assertEqual((d["name"], d["maker"], d["model"]), ("LABPC", "Lab Maker", "Lab Model"))
                posts = [e for e in read_log(logs["good"]) if e["event"] == "post"]
                self.assertEqual(len(posts), 1)  # never for the host that pointed here
                self.assertTrue(posts[0]["names_endpoint"])
                self.assertTrue(posts[0]["ctype"].startswith("application/soap+xml"))

            for name in ("huge", "malformed", "slow", "redirect", "elsewhere"):
                with self.subTest(f"{name}: listed, named nothing"):
                    d = devs[hosts[name][0]]
                    self.assertEqual((d["name"], d.get("maker"), d.get("model"), d["via"]), ("", None, None, ["ONVIF"]))
                    self.assertIsNone(d["kinds"])
                    events = [e["event"] for e in read_log(logs[name])]
                    self.assertIn("resolve", events)
                    if name != "elsewhere":
                        self.assertEqual(events.count("post"), 1)

            with self.subTest("the redirect is not followed"):
                self.assertEqual([e["path"] for e in read_log(logs["redirect"]) if e["event"] == "post"],
                                 ["/" + "7c0d0000-0000-4000-8000-%012d" % 0xC6120718])
            with self.subTest("nothing fetched from a host other than the one that answered"):
                self.assertNotIn("post", [e["event"] for e in read_log(logs["elsewhere"])])
            with self.subTest("the huge answer is cut off"):
                self.assertIn("closed", [e["event"] for e in read_log(logs["huge"])])
            with self.subTest("the scan takes no longer than without them"):
                self.assertLess(took, 15)

            # A stop while the slow host keeps its answer: the scan ends at once.
            first = state["scan"]["finished"]
            time.sleep(1.1)  # the finish time has whole seconds
            app.api("POST", "/api/scan")
            wait_for(lambda: len([e for e in read_log(logs["slow"]) if e["event"] == "post"]) == 2, 10, 0.05,
                     "the second fetch from the slow host")
            app.api("POST", "/api/stop")
            t_stop = time.time()
            app.wait_scan_done(timeout=30, since=first)
            self.assertLess(time.time() - t_stop, 3.0)


if __name__ == "__main__":
    unittest.main()
