"""The scan controller end to end: the real program in a scanner namespace,
driven through its HTTP API; a camera namespace that only answers ARP gives
the ARP merge something real to find."""
import re
import socket
import time
import unittest

from lab import Lab, wait_for

LISTENING = "Listening for devices"
SWEEP = "Checking every address"


def watch(app, since=None, linger=0.0, timeout=120):
    """Samples the scan block every 50 ms until a scan has finished (with a
    "finished" other than `since`) and none runs, then `linger` seconds more."""
    samples = []
    deadline = time.monotonic() + timeout
    end = None
    while True:
        scan = app.state()["scan"]
        samples.append(scan)
        if end is None and not scan["running"] and scan.get("finished", since) != since:
            end = time.monotonic() + linger
        if end is not None and time.monotonic() >= end:
            return samples
        if time.monotonic() > deadline:
            raise TimeoutError(f"scan did not finish: {samples[-3:]}")
        time.sleep(0.05)


def runs(samples):
    """How many separate running periods the samples show."""
    n, prev = 0, False
    for s in samples:
        if s["running"] and not prev:
            n += 1
        prev = s["running"]
    return n


def touch(host, addr, port=9):
    """Some traffic towards addr, so the kernel resolves (or fails to resolve) its hardware address."""
    def go():
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.sendto(b"x", (addr, port))
        s.close()
    host.call(go)


class ScanAPI(unittest.TestCase):
    """One program, many requests in a row."""

    @classmethod
    def setUpClass(cls):
        cls.lab = Lab("vs").__enter__()
        net = cls.lab.subnet("198.18.30.0/24")
        cls.cam = cls.lab.host("cam", net, "198.18.30.10/24")
        cls.scn = cls.lab.host("scanner", net, "198.18.30.2/24")
        # TZ one and a half hours east of UTC, written the POSIX way. Every
        # candidate is knocked, so a deep scan's sweep lasts long enough to be
        # stopped half-way (resolving first, one live neighbour of 253 takes
        # the whole sweep to its end before its first progress report).
        cls.app = cls.lab.start_vantiro(cls.scn, args=["--no-browser"],
                                        env={"TZ": "LAB-1:30", "VANTIRO_FULL_SWEEP": "1"})

    @classmethod
    def tearDownClass(cls):
        cls.lab.close()

    def setUp(self):
        self.app.wait_scan_done(timeout=120)  # the start-up scan, or whatever the last test left

    def test_a_startup_scan_is_quick_and_finishes(self):
        # setUp waited for it; the state tells its end in local time, whole seconds.
        scan = self.app.state()["scan"]
        self.assertEqual(list(scan), ["done", "finished", "phase", "running", "total"])
        self.assertRegex(scan["finished"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+01:30$")
        self.assertEqual((scan["running"], scan["phase"], scan["done"], scan["total"]), (False, "", 0, 0))

    def test_two_quick_requests_start_one_scan(self):
        since = self.app.state()["scan"]["finished"]
        time.sleep(1.1)  # a later finish shows as a different text
        for _ in range(2):
            self.assertEqual(self.app.api("POST", "/api/scan"), {"ok": True})
        samples = watch(self.app, since, linger=1.5)
        self.assertEqual(runs(samples), 1)
        self.assertIn(LISTENING, {s["phase"] for s in samples})
        # While it ran, the previous finish time stayed.
        self.assertTrue(all(s["finished"] == since for s in samples if s["running"]))
        self.assertNotEqual(samples[-1]["finished"], since)

    def test_deep_request_while_running_starts_nothing(self):
        since = self.app.state()["scan"]["finished"]
        self.app.api("POST", "/api/scan")
        wait_for(lambda: self.app.state()["scan"]["running"], 10, 0.02, what="the scan to start")
        self.assertEqual(self.app.api("POST", "/api/scan", query={"deep": "1"}), {"ok": True})
        samples = watch(self.app, since, linger=1.5)
        self.assertEqual(runs(samples), 1)
        self.assertNotIn(SWEEP, {s["phase"] for s in samples})
        self.assertEqual(samples[-1]["total"], 0)

    def test_deep_true_is_a_quick_scan(self):
        since = self.app.state()["scan"]["finished"]
        self.app.api("POST", "/api/scan", query={"deep": "true"})
        samples = watch(self.app, since)
        self.assertNotIn(SWEEP, {s["phase"] for s in samples})
        self.assertEqual(samples[-1]["total"], 0)

    def test_stop_when_idle_changes_nothing(self):
        before = self.app.state()["scan"]
        self.assertEqual(self.app.api("POST", "/api/stop"), {"ok": True})
        time.sleep(0.5)
        self.assertEqual(self.app.state()["scan"], before)

    def test_stop_during_the_sweep(self):
        since = self.app.state()["scan"]["finished"]
        self.app.api("POST", "/api/scan", query={"deep": "1"})
        # The sweep has begun knocking once its first progress report shows a total; a stop
        # before that rightly ends it with no total at all, which would say nothing here.
        sweeping = wait_for(
            lambda: (lambda s: s if s["phase"] == SWEEP and s["total"] > 0 else None)(self.app.state()["scan"]),
            60, 0.05, what="the sweep's first progress")
        self.assertTrue(sweeping["running"])
        self.app.api("POST", "/api/stop")
        end = watch(self.app, since)[-1]
        self.assertEqual((end["running"], end["phase"]), (False, ""))
        # 254 addresses, most of them empty, take seconds to knock: the stop ended the sweep early.
        self.assertEqual(end["total"], sweeping["total"])
        self.assertGreaterEqual(end["done"], sweeping["done"])
        self.assertLess(end["done"], end["total"])
        # The next scan starts its progress from zero.
        self.app.api("POST", "/api/scan")
        nxt = wait_for(lambda: (lambda s: s if s["running"] else None)(self.app.state()["scan"]), 10, 0.02,
                       what="the next scan to start")
        self.assertEqual((nxt["done"], nxt["total"]), (0, 0))
        self.assertEqual(nxt["finished"], end["finished"])


class StopWhileListening(unittest.TestCase):
    def test_stop_while_listening_skips_the_sweep_and_merges_arp(self):
        with Lab("vs") as lab:
            net = lab.subnet("198.18.32.0/24")
            cam = lab.host("cam", net, "198.18.32.10/24")
            scn = lab.host("scanner", net, "198.18.32.2/24")
            app = lab.start_vantiro(scn, args=["--no-browser"])
            since = app.wait_scan_done(timeout=120)["scan"]["finished"]
            self.assertEqual(app.state()["devices"], [])  # nothing in the neighbour table yet
            # The camera answers ARP; an empty address leaves an unresolved kernel entry.
            touch(scn, "198.18.32.10")
            touch(scn, "198.18.32.77")
            wait_for(lambda: "198.18.32.10" in scn.neighbours(), 5, what="the camera's neighbour entry")
            self.assertIn("198.18.32.77 ", scn.run(["cat", "/proc/net/arp"]).stdout)
            time.sleep(1.1)  # a later finish shows as a different text
            app.api("POST", "/api/scan", query={"deep": "1"})
            first = wait_for(lambda: (lambda s: s if s["running"] else None)(app.state()["scan"]), 10, 0.02,
                             what="the scan to start")
            self.assertEqual(first["phase"], LISTENING)
            self.assertEqual(app.api("POST", "/api/stop"), {"ok": True})
            samples = [first] + watch(app, since)
            self.assertNotIn(SWEEP, {s["phase"] for s in samples})
            end = samples[-1]
            self.assertEqual((end["running"], end["phase"], end["total"]), (False, "", 0))
            devices = {d["ip"]: d for d in app.state()["devices"]}
            self.assertEqual(list(devices), ["198.18.32.10"])
            self.assertEqual(devices["198.18.32.10"]["mac"], cam.mac("eth0"))


class DeepScan(unittest.TestCase):
    def test_deep_scan_runs_to_the_end_and_keeps_its_progress(self):
        with Lab("vs") as lab:
            net = lab.subnet("198.18.31.0/28")
            cam = lab.host("cam", net, "198.18.31.10/28")
            # Answers address resolution but never a knock (a /32 without a
            # route back): its knocks run into their time-out, so the sweep
            # phase lasts long enough to be seen after the listening window,
            # in which the neighbours were resolved.
            lab.host("silent", net, "198.18.31.11/32")
            scn = lab.host("scanner", net, "198.18.31.2/28")
            app = lab.start_vantiro(scn, args=["--no-browser"])
            since = app.wait_scan_done(timeout=120)["scan"]["finished"]
            time.sleep(1.1)
            app.api("POST", "/api/scan", query={"deep": "1"})
            samples = watch(app, since, timeout=300)
            phases = [s["phase"] for s in samples if s["running"]]
            self.assertIn(SWEEP, phases)
            self.assertEqual(phases[0], LISTENING)
            self.assertEqual(phases[phases.index(SWEEP):], [SWEEP] * len(phases[phases.index(SWEEP):]))
            end = samples[-1]
            self.assertGreater(end["total"], 0)
            self.assertEqual(end["done"], end["total"])
            # The sweep's own ARP merge found the camera.
            devices = {d["ip"]: d for d in app.state()["devices"]}
            self.assertEqual(devices.get("198.18.31.10", {}).get("mac"), cam.mac("eth0"))


if __name__ == "__main__":
    unittest.main()
