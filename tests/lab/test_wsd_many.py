"""Many WS-Discovery answers in one scan: a responder that speaks for 300
cameras (each reply names its own address) gets every one of them listed."""
import os
import unittest

from lab import PYTHON, Lab
from test_discovery import PEERS, start_peer

SCANNER = "198.18.4.2"
PEER = "198.18.4.10"
COUNT = 300


class ManyWsdReplies(unittest.TestCase):
    def test_every_camera_of_a_large_hall_is_listed(self):
        with Lab("vd") as lab:
            net = lab.subnet("198.18.4.0/24")
            scn = lab.host("scanner", net, SCANNER + "/24")
            start_peer(lab.host("hall", net, PEER + "/24"),
                       [PYTHON, "-I", os.path.join(PEERS, "wsd_peer.py"), PEER, f"many:{COUNT}",
                        os.path.join(lab.tmp, "hall.log")], "hall")
            app = lab.start_vantiro(scn, args=["--no-browser"])
            state = app.wait_scan_done(timeout=60)
            cams = {d["ip"]: d for d in state["devices"] if d["ip"].startswith("198.19.")}
            want = {f"198.19.{i // 250}.{i % 250 + 1}": f"Cam {i}" for i in range(COUNT)}
            self.assertEqual(sorted(cams), sorted(want))
            for ip, name in want.items():
                d = cams[ip]
                self.assertEqual((d["name"], d["via"], d["kinds"]), (name, ["ONVIF"], ["Camera"]))


if __name__ == "__main__":
    unittest.main()
