"""A device that has just gone keeps a complete neighbour entry for a while
(reachable, then stale). The device check must not call it answering, nor may
a deep scan's ARP merge see it again; a host that answers only address
resolution, asked for the first time during the check, still answers."""
import unittest

from lab import Lab

NET = "198.18.13.0/24"
SCANNER = "198.18.13.2"
GONE = "198.18.13.10"    # a device with a web port that goes away
SILENT = "198.18.13.20"  # answers address resolution, never a knock


class GoneDevice(unittest.TestCase):
    def test_check_and_merge_need_a_fresh_answer(self):
        with Lab("vg") as lab:
            net = lab.subnet(NET)
            scn = lab.host("scanner", net, SCANNER + "/24")
            gone = lab.host("gone", net, GONE + "/24")
            gone.spawn(["socat", "-u", f"TCP-LISTEN:80,bind={GONE},fork,reuseaddr", "OPEN:/dev/null"])
            # With a /32 and no route, the host answers address resolution
            # (the reply goes straight out of the interface) but has no way
            # back for a SYN-ACK or a reset.
            silent = lab.host("silent", net, SILENT + "/32")
            app = lab.start_vantiro(scn, args=["--no-browser"])
            first = app.wait_scan_done(timeout=60)

            app.api("POST", "/api/scan", query={"deep": "1"})
            found = app.wait_scan_done(timeout=60, since=first["scan"]["finished"])
            devices = {d["ip"]: d for d in found["devices"]}
            self.assertEqual(devices[GONE].get("ports"), [80])
            seen = devices[GONE]["seen"]

            gone.run(["ip", "link", "set", "eth0", "down"], check=True)
            self.assertIn(GONE, scn.neighbours())  # still complete in the kernel's table
            check = app.api("POST", "/api/check", query={"ip": GONE})
            self.assertEqual(check["findings"][0]["text"], f"The device did not answer at {GONE}.")
            self.assertFalse(check["reachable"])
            self.assertNotIn("mac", check)
            self.assertTrue(all(p["state"] == "no answer" for p in check["ports"]))

            scn.run(["ip", "neigh", "del", SILENT, "dev", "eth0"])  # asked afresh by the check
            check = app.api("POST", "/api/check", query={"ip": SILENT})
            self.assertTrue(check["reachable"])
            self.assertEqual(check.get("mac"), silent.mac("eth0"))

            app.api("POST", "/api/scan", query={"deep": "1"})
            again = app.wait_scan_done(timeout=60, since=found["scan"]["finished"])
            devices = {d["ip"]: d for d in again["devices"]}
            self.assertEqual(devices[GONE]["seen"], seen)  # not seen again


if __name__ == "__main__":
    unittest.main()
