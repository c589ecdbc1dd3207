"""A host answering address resolution for most of a /22 (89 %, below the
nine-in-ten proxy guard) fills the kernel's neighbour table (1,024 entries
for the whole system), so the entries of the last candidates are refused. A
real web server among them must still be found by the deep scan, with its
port and page title."""
import subprocess
import unittest

import sweep_lab as sl
from lab import Lab, wait_for

NET = "198.18.16.0/22"
SCANNER = "198.18.16.1"
FLOODER = "198.18.16.2"
WEB = "198.18.19.254"
TITLE = "Behind The Flood"


def candidates():
    """The sweep's candidates in its order, without the scanner."""
    return [f"198.18.{third}.{last}" for third in range(16, 20) for last in range(256)
            if f"198.18.{third}.{last}" not in ("198.18.16.0", "198.18.19.255", SCANNER)]


def flooded():
    """89 % of the candidates (below nine in ten): all of the first three
    batches of 256, then the start of the fourth, whose end holds the web
    server among addresses nobody answers for."""
    share = len(candidates()) * 89 // 100
    return [a for a in candidates() if a not in (FLOODER, WEB)][:share - 1]


class ArpFlood(unittest.TestCase):
    def test_real_server_is_found_beside_a_flood(self):
        with Lab("vp") as lab:
            net = lab.subnet(NET)
            scn = lab.host("scanner", net, SCANNER + "/22")
            flood = lab.host("flooder", net, FLOODER + "/22")
            batch = "".join(f"addr add {a}/32 dev eth0\n" for a in flooded())
            subprocess.run(["ip", "-n", flood.ns, "-b", "-"], input=batch, text=True, check=True)
            web = lab.host("web", net, WEB + "/22")
            sl.serve_title(web, WEB, TITLE)

            app = lab.start_vantiro(scn, args=["--no-browser"])
            first = app.wait_scan_done(timeout=60)
            app.api("POST", "/api/scan", query={"deep": "1"})
            state = app.wait_scan_done(timeout=120, since=first["scan"]["finished"])
            devices = {d["ip"]: d for d in state["devices"]}
            self.assertTrue(WEB in devices, f"missing among {len(devices)} devices")
            self.assertEqual(devices[WEB].get("ports"), [80])
            self.assertEqual(devices[WEB].get("name"), TITLE)
            self.assertEqual(devices[WEB].get("mac"), web.mac("eth0"))
            self.assertEqual(state["scan"]["done"], state["scan"]["total"])


if __name__ == "__main__":
    unittest.main()
