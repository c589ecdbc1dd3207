"""A flood of forged SSDP answers, each naming a description at its own
forged address where nothing ever answers, neither holds a quick scan up
beyond its bound nor keeps a stop waiting.

The forged addresses (198.19.0.0/20) lie behind a gateway that does not
exist, so every connection to them waits for address resolution that
never succeeds, as to a forged address on the scanner's own network, with
one neighbour entry instead of thousands."""
import os
import time
import unittest

from lab import PYTHON, Lab, wait_for
from test_discovery import PEERS, start_peer

SCANNER = "198.18.7.2"
SPOOFER = "198.18.7.3"
MISSING_GATEWAY = "198.18.7.99"
FORGED = "198.19.0.1"
COUNT = 4000  # near the 4,096 locations one scan keeps

# What a quick scan of this lab may take at most, however many descriptions
# the answers name: about 8 s of windows and fetches, with room for a slow
# machine. Fetching the 4,000 descriptions 16 at a time, each waiting its
# 3 s, would take over twelve minutes.
SCAN_BOUND = 40
# A stop during the description fetches ends the scan within this.
STOP_BOUND = 3


def answered(log):
    if not os.path.exists(log):
        return 0
    with open(log) as f:
        return len([l for l in f if l.strip()])


class SpoofedAnswers(unittest.TestCase):
    def test_forged_flood_is_bounded_and_stop_is_prompt(self):
        with Lab("vs") as lab:
            net = lab.subnet("198.18.7.0/24")
            scn = lab.host("scanner", net, SCANNER + "/24")
            scn.run(["ip", "route", "add", "198.19.0.0/20", "via", MISSING_GATEWAY], check=True)
            spoofer = lab.host("spoofer", net, SPOOFER + "/24")
            log = os.path.join(lab.tmp, "spoofer.log")
            start_peer(spoofer, [PYTHON, "-I", os.path.join(PEERS, "ssdp_spoofer.py"), SPOOFER, FORGED, str(COUNT),
                                 log], "spoofer")

            t0 = time.monotonic()
            app = lab.start_vantiro(scn, args=["--no-browser"])
            first = app.wait_scan_done(timeout=SCAN_BOUND)
            took = time.monotonic() - t0

            with self.subTest("the forged answers arrived"):
                self.assertEqual(answered(log), 1)
                forged = [d for d in first["devices"] if d["ip"].startswith("198.19.")]
                self.assertGreater(len(forged), COUNT * 9 // 10)

            with self.subTest("the quick scan kept its bound"):
                self.assertLess(took, SCAN_BOUND)

            with self.subTest("a stop during the fetches ends the scan at once"):
                app.api("POST", "/api/scan")
                wait_for(lambda: answered(log) == 2, 10, 0.05, "the second flood")
                # The flood took some 1.6 s: past the listening window (3.4 s from the first
                # M-SEARCH), the fetches run until 4 s after it.
                time.sleep(3)
                self.assertTrue(app.state()["scan"]["running"])
                t1 = time.monotonic()
                app.api("POST", "/api/stop")
                stopped = wait_for(lambda: (lambda s: None if s["scan"]["running"] else s)(app.state()), 30, 0.05,
                                   "the stopped scan to end")
                self.assertLess(time.monotonic() - t1, STOP_BOUND)

            with self.subTest("the program goes on serving"):
                self.assertTrue(app.running())
                self.assertIn("finished", stopped["scan"])
                self.assertFalse(app.state()["scan"]["running"])


if __name__ == "__main__":
    unittest.main()
