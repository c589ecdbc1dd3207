"""A hostile multicast DNS responder: malformed packets and a flood of
instances leave the good answer's facts in place, the cache bounded, the
program running and the scan on time."""
import os
import time
import unittest

from lab import PYTHON, Lab
from test_discovery import PEERS, start_peer

SCANNER = "198.18.3.2"
PEER = "198.18.3.10"


class HostileMdns(unittest.TestCase):
    def test_malformed_packets_and_a_flood(self):
        with Lab("vd") as lab:
            net = lab.subnet("198.18.3.0/24")
            scn = lab.host("scanner", net, SCANNER + "/24")
            start_peer(lab.host("evil", net, PEER + "/24"),
                       [PYTHON, "-I", os.path.join(PEERS, "mdns_hostile_peer.py"), PEER, "6000"], "evil")
            t0 = time.time()
            app = lab.start_vantiro(scn, args=["--no-browser"])
            state = app.wait_scan_done(timeout=60)
            took = time.time() - t0
            self.assertTrue(app.running())
            devs = {d["ip"]: d for d in state["devices"]}
            d = devs[PEER]
            svc = {s["name"]: s for s in d["services"]}
            self.assertEqual(svc["Good Box"]["port"], 80)
            self.assertEqual(svc["Good Box"]["txt"], {"path": "/ui/x"})
            self.assertIn({"label": "Web page", "url": f"http://{PEER}/ui/x"}, d["links"])
            self.assertEqual(d["host"], "goodbox")
            flood = [n for n in svc if n.startswith("Flood ")]
            self.assertGreater(len(flood), 0)
            self.assertLessEqual(len(d["services"]), 64)  # a record's bound on services
            self.assertLess(took, 15)


if __name__ == "__main__":
    unittest.main()
