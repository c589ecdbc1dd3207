"""A device behind a router that answers address resolution for it (proxy
ARP) is found by the deep scan's knocks, but no quick scan can tell whether
it is still there: the router answers for it either way. Quick scans neither
see it nor miss it; two deep scans that miss it make it gone."""
import subprocess
import unittest

from lab import Lab

NET = "198.18.72.0/23"     # the scanner's network, as it sees it
BEHIND = "198.18.73.0/24"  # the router's other side, inside that range
SCANNER = "198.18.72.2"
ROUTER = "198.18.72.1"
DEVICE = "198.18.73.10"


def devices(state):
    return {d["ip"]: d for d in state["devices"]}


class ProxiedDevice(unittest.TestCase):
    def scan(self, app, state, deep):
        app.api("POST", "/api/scan", query={"deep": "1"} if deep else None)
        return app.wait_scan_done(timeout=120, since=state["scan"]["finished"])

    def test_left_to_deep_scans(self):
        with Lab("vx") as lab:
            front = lab.subnet(NET)
            back = lab.subnet(BEHIND)
            scn = lab.host("scanner", front, SCANNER + "/23")
            rtr = lab.host("router", front, ROUTER + "/23")
            rtr.attach(back, "198.18.73.1/24")
            for key in ("net.ipv4.ip_forward=1", "net.ipv4.conf.eth0.proxy_arp=1"):
                rtr.run(["sysctl", "-qw", key], check=True)
            dev = lab.host("device", back, DEVICE + "/24")
            dev.run(["ip", "route", "replace", "default", "via", "198.18.73.1"], check=True)
            dev.spawn(["socat", "-u", f"TCP-LISTEN:80,bind={DEVICE},fork,reuseaddr", "OPEN:/dev/null"])

            app = lab.start_vantiro(scn, args=["--no-browser"])
            state = app.wait_scan_done(timeout=60)
            state = self.scan(app, state, deep=True)
            found = devices(state)[DEVICE]
            self.assertEqual(found.get("ports"), [80])
            self.assertEqual(found.get("mac"), rtr.mac("eth0"), "the router's hardware address stands in")

            # The router's other entries go, as the kernel's garbage
            # collection takes them after a while: the device's own entry
            # alone no longer shows one host answering for many.
            batch = "".join(f"neigh del 198.18.73.{i} dev eth0\n" for i in range(1, 255) if f"198.18.73.{i}" != DEVICE)
            subprocess.run(["ip", "-n", scn.ns, "-force", "-b", "-"], input=batch, text=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.assertIn(DEVICE, scn.neighbours())
            dev.run(["ip", "link", "set", "eth0", "down"], check=True)
            for _ in range(2):
                state = self.scan(app, state, deep=False)
                now = devices(state)[DEVICE]
                self.assertEqual(now["seen"], found["seen"], "the router's answer is no sighting")
                self.assertNotIn("goneSince", now)

            first = self.scan(app, state, deep=True)
            self.assertNotIn("goneSince", devices(first)[DEVICE], "one deep miss is not gone")
            second = self.scan(app, first, deep=True)
            gone = devices(second)[DEVICE]
            self.assertEqual(gone.get("goneSince", "")[:19], first["scan"]["finished"][:19], gone)
            self.assertNotIn("goneSince", devices(second)[ROUTER])


if __name__ == "__main__":
    unittest.main()
