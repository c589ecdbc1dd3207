"""Neighbours that stopped answering: the kernel's table keeps their last
hardware address (flags 0x0) while traffic to them goes on. A quick scan's
ARP merge must neither create nor refresh a device from such an entry, and
the device check must not call the device answering. A neighbour with a
registered hardware address carries its vendor; the lab's own locally
administered addresses carry none."""
import socket
import unittest

from lab import PYTHON, Lab, wait_for

NET = "198.18.44.0/24"
OLD = "198.18.44.10"   # known from an earlier scan, then gone
NEW = "198.18.44.11"   # answered once, gone before any scan saw it
LIVE = "198.18.44.12"  # keeps answering
LIVE_MAC = "00:1b:21:12:34:56"  # a registered block, unlike the lab's 02:… addresses

# Keeps sending to the dead neighbours, as an application would.
SENDER = f"""
import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
while True:
    for addr in ({OLD!r}, {NEW!r}):
        try:
            s.sendto(b"x", (addr, 9))
        except OSError:
            pass
    time.sleep(0.2)
"""


def touch(host, addr):
    """One datagram towards addr, so the kernel resolves its hardware address."""
    def go():
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.sendto(b"x", (addr, 9))
        s.close()
    host.call(go)


def kernel_rows(host):
    """/proc/net/arp as {ip: (flags, hardware address)}."""
    rows = {}
    for line in host.run(["cat", "/proc/net/arp"], check=True).stdout.splitlines()[1:]:
        f = line.split()
        rows[f[0]] = (f[2], f[3])
    return rows


class UnresolvedNeighbours(unittest.TestCase):
    def test_quick_scan_and_check_ignore_unresolved_entries(self):
        with Lab("va") as lab:
            net = lab.subnet(NET)
            old = lab.host("old", net, OLD + "/24")
            new = lab.host("new", net, NEW + "/24")
            live = lab.host("live", net, LIVE + "/24")
            live.run(["ip", "link", "set", "dev", "eth0", "address", LIVE_MAC], check=True)
            scn = lab.host("scanner", net, "198.18.44.2/24")
            # Short neighbour timers, so that an entry without answers fails in
            # about two seconds instead of up to a minute.
            for key, value in (("base_reachable_time_ms", "1000"), ("delay_first_probe_time", "1"),
                               ("retrans_time_ms", "200")):
                scn.run(["sysctl", "-q", "-w", f"net.ipv4.neigh.eth0.{key}={value}"], check=True)
            app = lab.start_vantiro(scn, args=["--no-browser"])
            first = app.wait_scan_done(timeout=60)
            self.assertEqual(first["devices"], [])

            # A scan while OLD and LIVE answer makes both devices.
            for addr in (OLD, LIVE):
                touch(scn, addr)
            wait_for(lambda: {OLD, LIVE} <= set(scn.neighbours()), 5, what="both neighbours resolved")
            app.api("POST", "/api/scan")
            known = app.wait_scan_done(timeout=60, since=first["scan"]["finished"])
            devices = {d["ip"]: d for d in known["devices"]}
            self.assertEqual(sorted(devices), [OLD, LIVE])
            self.assertEqual(devices[OLD]["mac"], old.mac("eth0"))
            self.assertNotIn("vendor", devices[OLD])
            self.assertEqual(devices[LIVE]["mac"], LIVE_MAC)
            self.assertEqual(devices[LIVE]["vendor"], "Intel Corporate")
            self.assertEqual(list(devices[LIVE]).index("vendor"), list(devices[LIVE]).index("mac") + 1)
            old_seen, live_seen = devices[OLD]["seen"], devices[LIVE]["seen"]

            # NEW answers once; then OLD and NEW lose their addresses while the
            # scanner keeps sending to them.
            touch(scn, NEW)
            wait_for(lambda: NEW in scn.neighbours(), 5, what="the new neighbour resolved")
            for host in (old, new):
                host.run(["ip", "addr", "flush", "dev", "eth0"], check=True)
            scn.spawn([PYTHON, "-I", "-c", SENDER])
            want = {OLD: ("0x0", old.mac("eth0")), NEW: ("0x0", new.mac("eth0"))}
            wait_for(lambda: all(kernel_rows(scn).get(a) == w for a, w in want.items()), 30,
                     what="unresolved entries that still show the last hardware address")
            touch(scn, LIVE)  # LIVE stays resolved (flags 0x2)
            wait_for(lambda: kernel_rows(scn).get(LIVE, ("",))[0] == "0x2", 5, what="the live neighbour")

            app.api("POST", "/api/scan")
            after = app.wait_scan_done(timeout=60, since=known["scan"]["finished"])
            devices = {d["ip"]: d for d in after["devices"]}
            self.assertEqual(sorted(devices), [OLD, LIVE])  # NEW made no device
            self.assertEqual(devices[OLD]["seen"], old_seen)  # nor was OLD seen again
            self.assertNotEqual(devices[LIVE]["seen"], live_seen)  # while the merge did run

            check = app.api("POST", "/api/check", query={"ip": OLD})
            self.assertFalse(check["reachable"])
            self.assertNotIn("mac", check)
            self.assertEqual(check["findings"][0]["text"], f"The device did not answer at {OLD}.")
            self.assertEqual([f["level"] for f in check["findings"]], ["bad", "ok"])  # no changed-hardware finding
            self.assertTrue(all(p["state"] == "no answer" for p in check["ports"]))
            # The check's own knocks did not resolve it either.
            self.assertEqual(kernel_rows(scn)[OLD][0], "0x0")

            check = app.api("POST", "/api/check", query={"ip": LIVE})
            self.assertTrue(check["reachable"])
            self.assertEqual(check["mac"], live.mac("eth0"))


if __name__ == "__main__":
    unittest.main()
