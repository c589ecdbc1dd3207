"""A device with titled pages on two web ports is named by the lowest port's
title, whichever probe ends last; a port without a title leaves the name to
the others; a later deep scan's titles replace an earlier scan's."""
import json
import os
import subprocess
import unittest

from lab import PYTHON, Lab

PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers", "web_peer.py")

PROJ = "198.18.47.10"
CONSOLE = "198.18.47.11"


def serve(host, addr, port, page):
    cfg = {"addr": addr, "port": port, "server": "", "pages": {"/": page}}
    p = host.spawn([PYTHON, "-I", PEER, json.dumps(cfg)], stdout=subprocess.PIPE, text=True)
    if p.stdout.readline().strip() != "ready":
        raise RuntimeError(f"web peer on {addr}:{port} did not start")
    return p


class WebTitles(unittest.TestCase):
    def test_lowest_web_port_names_the_device(self):
        with Lab("vt") as lab:
            net = lab.subnet("198.18.47.0/28")
            scn = lab.host("scanner", net, "198.18.47.1/28")
            proj = lab.host("proj", net, PROJ + "/28")
            console = lab.host("console", net, CONSOLE + "/28")
            # The higher port's probe ends a second after the lower one's.
            proj80 = serve(proj, PROJ, 80, {"title": "Projector"})
            serve(proj, PROJ, 8080, {"title": "Projector admin", "delay": 1.0})
            serve(console, CONSOLE, 80, {"body": "<p>no title here</p>", "delay": 1.0})
            serve(console, CONSOLE, 8080, {"title": "Console"})

            app = lab.start_vantiro(scn, args=["--no-browser"])
            since = app.wait_scan_done(timeout=60)["scan"]["finished"]

            def deep_scan():
                nonlocal since
                app.api("POST", "/api/scan", query={"deep": "1"})
                state = app.wait_scan_done(timeout=120, since=since)
                since = state["scan"]["finished"]
                self.assertEqual(state["scan"]["done"], state["scan"]["total"])
                return {d["ip"]: d for d in state["devices"]}

            devs = deep_scan()
            self.assertEqual(devs[PROJ]["name"], "Projector")
            self.assertEqual(sorted(l["url"] for l in devs[PROJ]["links"]),
                             [f"http://{PROJ}/", f"http://{PROJ}:8080/"])
            self.assertEqual(devs[CONSOLE]["name"], "Console")

            # Port 80 goes away: the next sweep names the device by what it finds.
            proj80.kill()
            proj80.wait()
            devs = deep_scan()
            self.assertEqual(devs[PROJ]["name"], "Projector admin")


if __name__ == "__main__":
    unittest.main()
