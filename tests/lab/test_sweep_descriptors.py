"""A deep scan under a low open-file limit. The knocks in flight stay within
the descriptors left, so every port and page title is still found; when none
are left the scan ends below its total and its phase says why. Every address
is knocked (VANTIRO_FULL_SWEEP=1), so a sweep would want 200 sockets at once."""
import os
import subprocess
import unittest

from lab import Lab, wait_for
import sweep_lab as sl

NET = "198.18.12.0/28"
SCANNER = "198.18.12.1"
WEB = "198.18.12.10"
SVC = "198.18.12.12"
TOTAL = 13 * 8  # .1 to .14 without the scanner
TITLE = "Limit Panel"
OUT_OF_FILES = "Stopped early: too many files are open to check more addresses (raise the open-file limit)"


class DescriptorLimit(unittest.TestCase):
    def setUp(self):
        self.lab = Lab("vf").__enter__()
        self.addCleanup(self.lab.__exit__, None, None, None)
        net = self.lab.subnet(NET)
        self.scanner = self.lab.host("scanner", net, SCANNER + "/28")
        web = self.lab.host("web", net, WEB + "/28")
        sl.serve_title(web, WEB, TITLE)
        svc = self.lab.host("svc", net, SVC + "/28")
        for port in (22, 554, 9100):
            svc.spawn(["socat", "-u", f"TCP-LISTEN:{port},bind={SVC},fork,reuseaddr", "OPEN:/dev/null"])
            wait_for(lambda: sl._listening(svc, port), 10, 0.1, f"socat on {port}")

    def deep_scan(self, app, since):
        app.api("POST", "/api/scan", query={"deep": "1"})
        return app.wait_scan_done(timeout=120, since=since)

    def test_knocks_fit_the_limit_or_the_scan_says_why(self):
        app = self.lab.start_vantiro(self.scanner, binary="/usr/bin/prlimit",
                                     args=["--nofile=64:64", os.environ["VANTIRO_BIN"], "--no-browser"],
                                     env={"VANTIRO_FULL_SWEEP": "1"})
        first = app.wait_scan_done(timeout=60)

        # 64 files: a few dozen knocks at a time, nothing lost.
        state = self.deep_scan(app, first["scan"]["finished"])
        scan = state["scan"]
        self.assertEqual((scan["done"], scan["total"], scan["phase"]), (TOTAL, TOTAL, ""))
        devs = {d["ip"]: d for d in state["devices"]}
        self.assertEqual(devs.get(WEB, {}).get("ports"), [80], sorted(devs))
        self.assertEqual(devs[WEB].get("name"), TITLE)
        self.assertEqual(devs.get(SVC, {}).get("ports"), [22, 554, 9100])
        self.assertEqual(devs[SVC].get("kinds"), ["Camera", "Printer"])

        # 36 files: the program still serves, but no knock fits beside what
        # it needs for everything else.
        subprocess.run(["prlimit", f"--pid={app.proc.pid}", "--nofile=36:36"], check=True)
        state = self.deep_scan(app, scan.get("finished"))
        scan = state["scan"]
        self.assertLess(scan["done"], TOTAL)
        self.assertEqual(scan["total"], TOTAL)
        self.assertEqual(scan["phase"], OUT_OF_FILES)


if __name__ == "__main__":
    unittest.main()
