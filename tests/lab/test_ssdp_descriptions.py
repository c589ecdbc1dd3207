"""SSDP description choice and fetching against scripted devices: the
"rootDesc" URL is preferred, a 404 answer with a good body is used, URLs
naming another host are never fetched, a 10 MB description and one that
never ends leave the device without description facts and do not hold the
scan up, and a flood of answers stays bounded."""
import json
import os
import time
import unittest

from lab import PYTHON, Lab, wait_for
from test_discovery import PEERS, start_peer

SCANNER = "198.18.2.2"

ROOT_DESC = """<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
  <URLBase>http://198.18.2.40:8080/base/</URLBase>
  <device>
    <deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>
    <friendlyName>Lobby Display</friendlyName>
    <manufacturer>Screens Inc</manufacturer>
    <modelName>LD-55</modelName>
    <modelNumber>2</modelNumber>
    <presentationURL>ui/</presentationURL>
  </device>
</root>"""
OTHER_DESC = ROOT_DESC.replace("Lobby Display", "Wrong Choice")

DEVICES = {
    "choice": ("198.18.2.40", {
        "answers": [
            {"st": "upnp:rootdevice", "location": "http://198.18.2.40:8080/desc.xml", "server": "Lobby/1.0"},
            {"st": "urn:schemas-upnp-org:device:MediaRenderer:1",
             "location": "http://198.18.2.40:8080/rootDesc.xml", "server": "Lobby/1.0"},
            {"st": "", "location": "http://198.18.2.40:8080/zzz.xml"},
        ],
        "paths": {"/rootDesc.xml": {"status": 404, "body": ROOT_DESC},
                  "/desc.xml": {"body": OTHER_DESC}, "/zzz.xml": {"body": OTHER_DESC}}}),
    "elsewhere": ("198.18.2.41", {
        "answers": [{"st": "upnp:rootdevice", "location": "http://198.18.2.40:8080/desc.xml"}],
        "paths": {}}),
    "named": ("198.18.2.42", {
        "answers": [{"st": "upnp:rootdevice", "location": "http://named-host:8080/rootDesc.xml"}],
        "paths": {"/rootDesc.xml": {"body": ROOT_DESC}}}),
    "big": ("198.18.2.43", {
        "answers": [{"st": "upnp:rootdevice", "location": "http://198.18.2.43:8080/rootDesc.xml"}],
        "paths": {"/rootDesc.xml": {"big": 10 * 1024 * 1024}}}),
    "endless": ("198.18.2.44", {
        "answers": [{"st": "upnp:rootdevice", "location": "http://198.18.2.44:8080/rootDesc.xml"}],
        "paths": {"/rootDesc.xml": {"endless": True}}}),
    "flood": ("198.18.2.45", {"answers": [], "flood": 6000, "paths": {}}),
}


def read_log(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [json.loads(l) for l in f if l.strip()]


class Descriptions(unittest.TestCase):
    def test_choice_fetch_rules_and_hostile_descriptions(self):
        with Lab("vd") as lab:
            net = lab.subnet("198.18.2.0/24")
            scn = lab.host("scanner", net, SCANNER + "/24")
            logs = {}
            for name, (addr, spec) in DEVICES.items():
                h = lab.host(name, net, addr + "/24")
                spec_path = os.path.join(lab.tmp, name + ".json")
                with open(spec_path, "w") as f:
                    json.dump(spec, f)
                logs[name] = os.path.join(lab.tmp, name + ".log")
                start_peer(h, [PYTHON, "-I", os.path.join(PEERS, "ssdp_peer.py"), addr, spec_path, logs[name]], name)

            t0 = time.time()
            app = lab.start_vantiro(scn, args=["--no-browser"])
            state = app.wait_scan_done(timeout=60)
            took = time.time() - t0
            devs = {d["ip"]: d for d in state["devices"]}

            with self.subTest("rootDesc preferred, 404 body used, URL base applied"):
                d = devs["198.18.2.40"]
                self.assertEqual((d["name"], d["maker"], d["model"]), ("Lobby Display", "Screens Inc", "LD-55 2"))
                self.assertEqual(d["kinds"], ["Media"])
                self.assertEqual(d["links"], [{"label": "Web page", "url": "http://198.18.2.40:8080/base/ui/"}])
                names = sorted(s["name"] for s in d["services"])
                self.assertEqual(names, ["UPnP device", "upnp:rootdevice", "urn:schemas-upnp-org:device:MediaRenderer:1"])
                self.assertEqual([e["path"] for e in read_log(logs["choice"]) if e["event"] == "start"],
                                 ["/rootDesc.xml"])

            with self.subTest("URLs naming another address or a host name are not fetched"):
                for ip in ("198.18.2.41", "198.18.2.42"):
                    d = devs[ip]
                    self.assertEqual(d["via"], ["UPnP"])
                    self.assertEqual(d["name"], "")
                    self.assertNotIn("links", d)
                self.assertEqual(read_log(logs["named"]), [])

            with self.subTest("a 10 MB description is cut and gives nothing"):
                d = devs["198.18.2.43"]
                self.assertEqual((d["name"], d["via"]), ("", ["UPnP"]))
                self.assertEqual([e["event"] for e in read_log(logs["big"])][:1], ["start"])

            with self.subTest("a description that never ends is given up after 3 seconds"):
                d = devs["198.18.2.44"]
                self.assertEqual((d["name"], d["via"]), ("", ["UPnP"]))
                # The server notices the closed connection at its next write.
                closed = wait_for(lambda: [e for e in read_log(logs["endless"]) if e["event"] == "closed"], 2, 0.05,
                                  "the endless description's connection to close")
                ev = read_log(logs["endless"])
                self.assertEqual(ev[0]["event"], "start")
                self.assertLess(closed[0]["t"] - ev[0]["t"], 4.5)

            with self.subTest("a flood of answers stays bounded"):
                d = devs["198.18.2.45"]
                self.assertGreater(len(d["services"]), 0)
                self.assertLessEqual(len(d["services"]), 4096)
                self.assertTrue(app.running())

            with self.subTest("the scan is not held up"):
                self.assertLess(took, 15)


if __name__ == "__main__":
    unittest.main()
