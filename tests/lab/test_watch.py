"""Watching the network: with the watch at 15 s, a device whose link goes
down is missing after one tick and gone after two (gone since the end of the
first scan that missed it), and present again once it answers; a device that
moves to another address is gone at the old one and new at the new one, both
with its hardware address; a device that comes is new; a stopped scan judges
nothing. A device that announces nothing is confirmed by address
resolution. `vantiro -list -watch 15` prints the same changes as JSON
lines."""
import json
import os
import re
import signal
import subprocess
import threading
import time
import unittest
from decimal import Decimal

from lab import PYTHON, Lab, wait_for
from test_discovery import start_peer

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS = os.path.join(HERE, "peers")
NET = "198.18.70.0/24"
SCANNER = "198.18.70.2"
BOX = "198.18.70.10"       # a stage box that announces itself
CAM = "198.18.70.11"       # a camera with a web port and nothing to announce
MOVER = "198.18.70.20"     # a projector that comes back at MOVED
MOVED = "198.18.70.21"
NEWCOMER = "198.18.70.30"  # a laptop plugged in while watching


def announce(lab, host, addr, name):
    spec = os.path.join(lab.tmp, f"{name}-{addr}.json")
    with open(spec, "w") as f:
        json.dump({"server": f"{name}.local.", "services": [
            {"type": "_http._tcp.local.", "name": name.title(), "port": 80}]}, f)
    return start_peer(host, [PYTHON, "-I", os.path.join(PEERS, "mdns_peer.py"), addr, spec], name)


def devices(state):
    return {d["ip"]: d for d in state["devices"]}


def instant(text):
    """An RFC 3339 time of the program (UTC in the lab) as seconds, exactly."""
    m = re.fullmatch(r"(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(\.\d+)?Z", text)
    assert m, text
    whole = time.mktime(time.strptime(text[:19], "%Y-%m-%dT%H:%M:%S"))  # the same zone on both sides
    return Decimal(int(whole)) + Decimal(m.group(7) or 0)


def collect(stream, lines):
    for line in stream:
        lines.append(json.loads(line))


class Watch(unittest.TestCase):
    def next_scan(self, app, state, timeout=60):
        """The state once a scan has finished after the one `state` shows."""
        return app.wait_scan_done(timeout=timeout, since=state["scan"]["finished"])

    def test_watch_presence_and_the_listing(self):
        with Lab("vw") as lab:
            net = lab.subnet(NET)
            scn = lab.host("scanner", net, SCANNER + "/24")
            box = lab.host("box", net, BOX + "/24")
            cam = lab.host("cam", net, CAM + "/24")
            mover = lab.host("mover", net, MOVER + "/24")
            announce(lab, box, BOX, "stagebox")
            mover_peer = announce(lab, mover, MOVER, "projector")
            cam.spawn(["socat", "-u", f"TCP-LISTEN:80,bind={CAM},fork,reuseaddr", "OPEN:/dev/null"])

            listing = scn.spawn([os.environ["VANTIRO_BIN"], "-list", "-watch", "15"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": lab.tmp, "LANG": "C.UTF-8"})
            lines = []
            threading.Thread(target=collect, args=(listing.stdout, lines), daemon=True).start()
            app = lab.start_vantiro(scn, args=["--no-browser"])
            state = app.wait_scan_done(timeout=60)
            app.api("POST", "/api/scan", query={"deep": "1"})  # the camera answers only knocks
            state = self.next_scan(app, state)
            found = devices(state)
            self.assertLessEqual({BOX, CAM, MOVER}, set(found))
            self.assertNotIn("goneSince", found[BOX])
            self.assertLessEqual(instant(found[BOX]["firstSeen"]), instant(found[BOX]["seen"]))

            with self.assertRaises(Exception) as refused:
                app.api("POST", "/api/watch", query={"every": "14"})
            self.assertEqual(getattr(refused.exception, "status", None), 400)
            self.assertEqual(app.api("POST", "/api/watch", query={"every": "15"}), {"ok": True})
            watching = app.api("GET", "/api/state")["watch"]
            self.assertEqual(watching["every"], 15)
            self.assertIn("next", watching)
            since = watching["since"]

            # Changes: the box's link goes down, the projector moves, a laptop comes.
            box.run(["ip", "link", "set", "eth0", "down"], check=True)
            mover_peer.kill()
            mover.run(["ip", "addr", "del", MOVER + "/24", "dev", "eth0"], check=True)
            mover.run(["ip", "addr", "add", MOVED + "/24", "dev", "eth0"], check=True)
            announce(lab, mover, MOVED, "projector")
            laptop = lab.host("laptop", net, NEWCOMER + "/24")
            announce(lab, laptop, NEWCOMER, "laptop")

            first = self.next_scan(app, state, timeout=40)  # a tick of the watch
            after1 = devices(first)
            self.assertNotIn("goneSince", after1[BOX], "one miss is not gone")
            self.assertEqual(after1[BOX]["seen"], found[BOX]["seen"], "missing: not seen")

            second = self.next_scan(app, first, timeout=40)
            after2 = devices(second)
            end_of_first = first["scan"]["finished"][:19]
            self.assertEqual(after2[BOX].get("goneSince", "")[:19], end_of_first, after2[BOX])
            self.assertEqual(after2[MOVER].get("goneSince", "")[:19], end_of_first, after2[MOVER])
            self.assertNotIn("goneSince", after2[MOVED])
            self.assertEqual(after2[MOVED].get("mac"), after2[MOVER].get("mac"))
            self.assertTrue(after2[MOVED].get("mac"))
            self.assertGreater(instant(after2[MOVED]["firstSeen"]), instant(since))
            self.assertGreater(instant(after2[NEWCOMER]["firstSeen"]), instant(since))
            self.assertNotIn("goneSince", after2[CAM])
            self.assertEqual(after2[BOX]["firstSeen"], found[BOX]["firstSeen"])

            box.run(["ip", "link", "set", "eth0", "up"], check=True)
            # The camera's entry goes, as the kernel drops old entries: the
            # next check must ask the camera itself. (While an entry is still
            # reachable from an earlier confirmation the kernel asks nobody,
            # and the check leaves the device unjudged.)
            scn.run(["ip", "neigh", "del", CAM, "dev", "eth0"], check=True)
            back = devices(self.next_scan(app, second, timeout=40))
            self.assertNotIn("goneSince", back[BOX], "present again")
            # The camera announces nothing: address resolution confirmed it.
            self.assertGreater(instant(back[CAM]["seen"]), instant(found[CAM]["seen"]))

            # A stopped scan judges nothing: two of them while the box is
            # away again, then one whole scan makes it only missing.
            self.assertEqual(app.api("POST", "/api/watch", query={"every": "0"}), {"ok": True})
            self.assertEqual(app.api("GET", "/api/state")["watch"]["every"], 0)
            state = app.wait_scan_done(timeout=40)
            box.run(["ip", "link", "set", "eth0", "down"], check=True)
            for _ in range(2):
                app.api("POST", "/api/scan")
                time.sleep(0.5)
                app.api("POST", "/api/stop")
                state = self.next_scan(app, state)
            app.api("POST", "/api/scan")
            state = self.next_scan(app, state)
            self.assertNotIn("goneSince", devices(state)[BOX], "one whole scan missed it")
            app.api("POST", "/api/scan")
            state = self.next_scan(app, state)
            self.assertIn("goneSince", devices(state)[BOX], "two whole scans missed it")

            # The listing saw the same changes.
            deadline = time.time() + 60
            while not any(l["event"] == "back" and l["ip"] == BOX for l in lines):
                self.assertLess(time.time(), deadline, f"no return of the box in {lines}")
                time.sleep(0.5)
            events = {(l["event"], l["ip"]) for l in lines}
            for want in [("gone", BOX), ("gone", MOVER), ("new", MOVED), ("new", NEWCOMER)]:
                self.assertIn(want, events, lines)
            for l in lines:
                self.assertEqual(list(l), ["time", "ip", "key", "event", "name"])
            moved = next(l for l in lines if l["ip"] == MOVED)
            self.assertEqual(moved["key"], after2[MOVED]["mac"])
            self.assertEqual(moved["name"], "Projector")
            listing.send_signal(signal.SIGINT)
            self.assertEqual(listing.wait(timeout=30), 130)


if __name__ == "__main__":
    unittest.main()
