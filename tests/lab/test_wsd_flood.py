"""A noisy WS-Discovery responder beside a genuine camera: to every Probe it
sends 300 replies for itself that differ only in the port of their XAddrs.
Over several scans its record keeps a bounded number of links, the state
document stays small, and the genuine camera is listed as usual."""
import json
import os
import time
import unittest

from lab import PYTHON, Lab
from test_discovery import PEERS, start_peer

SCANNER = "198.18.5.2"
NOISY = "198.18.5.10"
CAMERA = "198.18.5.30"
SCANS = 3
MAX_LINKS = 32       # a record's bound on links
MAX_STATE = 64 * 1024  # bytes of /api/state; a genuine hall of this size needs a few kilobytes


class WsdFlood(unittest.TestCase):
    def test_flood_of_links_stays_bounded_and_the_camera_is_listed(self):
        with Lab("vf") as lab:
            net = lab.subnet("198.18.5.0/24")
            scn = lab.host("scanner", net, SCANNER + "/24")
            start_peer(lab.host("noisy", net, NOISY + "/24"),
                       [PYTHON, "-I", os.path.join(PEERS, "wsd_peer.py"), NOISY, "flood:300",
                        os.path.join(lab.tmp, "noisy.log")], "noisy")
            start_peer(lab.host("cam", net, CAMERA + "/24"),
                       [PYTHON, "-I", os.path.join(PEERS, "wsd_peer.py"), CAMERA, "camera",
                        os.path.join(lab.tmp, "cam.log")], "cam")
            app = lab.start_vantiro(scn, args=["--no-browser"])
            state = app.wait_scan_done(timeout=60)
            for _ in range(SCANS - 1):
                time.sleep(1.1)  # the finish time has whole seconds
                app.api("POST", "/api/scan")
                state = app.wait_scan_done(timeout=60, since=state["scan"]["finished"])
            status, _, body = app.request("GET", "/api/state")
            self.assertEqual(status, 200)
            self.assertTrue(app.running())

            devs = {d["ip"]: d for d in json.loads(body)["devices"]}
            noisy = devs[NOISY]
            self.assertEqual(noisy["name"], "Noisy Cam")
            links = [link["url"] for link in noisy.get("links", [])]
            self.assertGreater(len(links), 0)
            self.assertLessEqual(len(links), MAX_LINKS)
            self.assertEqual(len(set(links)), len(links))
            self.assertLess(len(body), MAX_STATE)

            cam = devs[CAMERA]
            self.assertEqual((cam["name"], cam["via"], cam["kinds"]), ("Front Door Cam", ["ONVIF"], ["Camera"]))
            self.assertEqual(cam["links"], [{"label": "Web page", "url": f"http://{CAMERA}/"}])


if __name__ == "__main__":
    unittest.main()
