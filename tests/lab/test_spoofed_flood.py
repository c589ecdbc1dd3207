"""A host floods WS-Discovery replies and SSDP answers from forged source
addresses, each naming an address of its own, until the store holds its
bound of records.
A genuine camera that appears afterwards is listed after the scan that
hears it, while the flood goes on: its own address completes a neighbour
entry, which proves it, and a proven device takes the room of the unproven
record heard least recently. (Its reply is named from the next scan on, as
the unit tests show: within the same scan the flood's records are still
fresh, so its reply alone finds no room.)"""
import os
import time
import unittest

from lab import PYTHON, Lab
from test_discovery import PEERS, start_peer

SCANNER = "198.18.64.2"
SPOOFER = "198.18.64.10"
CAMERA = "198.18.64.30"
# Forged senders from here on, outside the lab subnet: the scanner has no
# route to them, so its answers (port unreachable) never fill the system's
# neighbour table, which every namespace shares.
FORGED = "198.19.128.0"
MAX_DEVICES = 8192      # the store's bound
PER_QUERY = 1100        # four Probes and four M-SEARCHes a scan, each listener taking 4,096 new senders


class SpoofedFlood(unittest.TestCase):
    def test_a_genuine_camera_is_listed_after_the_flood_filled_the_store(self):
        with Lab("vs") as lab:
            net = lab.subnet("198.18.64.0/18")
            scn = lab.host("scanner", net, SCANNER + "/18")
            start_peer(lab.host("spoofer", net, SPOOFER + "/18"),
                       [PYTHON, "-I", os.path.join(PEERS, "spoof_peer.py"), SPOOFER, FORGED, str(PER_QUERY)],
                       "spoofer")
            app = lab.start_vantiro(scn, args=["--no-browser"])
            state = app.wait_scan_done(timeout=60)

            def scan_again():
                nonlocal state
                time.sleep(1.1)  # the finish time has whole seconds
                app.api("POST", "/api/scan")
                state = app.wait_scan_done(timeout=60, since=state["scan"]["finished"])
                return {d["ip"]: d for d in state["devices"]}

            devs = {d["ip"]: d for d in state["devices"]}
            for _ in range(3):
                if len(devs) >= MAX_DEVICES:
                    break
                devs = scan_again()
            self.assertEqual(len(devs), MAX_DEVICES)  # the flood filled the store
            self.assertFalse(CAMERA in devs, "the camera listed before it started")

            start_peer(lab.host("cam", net, CAMERA + "/18"),
                       [PYTHON, "-I", os.path.join(PEERS, "wsd_peer.py"), CAMERA, "camera",
                        os.path.join(lab.tmp, "cam.log")], "cam")
            # The neighbour entry its reply makes is a stale one, which the
            # kernel may drop before the scan's end when the table that all
            # namespaces share is under pressure: a second scan is a second chance.
            for _ in range(2):
                devs = scan_again()
                if CAMERA in devs:
                    break
            self.assertEqual(len(devs), MAX_DEVICES)
            self.assertTrue(CAMERA in devs, "the camera is not listed")
            self.assertTrue(devs[CAMERA].get("mac"))  # what proved it
            self.assertTrue(app.running())


if __name__ == "__main__":
    unittest.main()
