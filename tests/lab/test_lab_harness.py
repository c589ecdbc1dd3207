"""The lab harness itself: namespaces, links, multicast, shaped interfaces,
removal on every way out, and the program runner."""
import os
import signal
import socket
import struct
import subprocess
import sys
import textwrap
import time
import unittest

from lab import PYTHON, ApiError, Lab, LabError, ip, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))


def netns_names():
    return [l.split()[0] for l in ip("netns", "list").stdout.splitlines() if l.split()]


class Building(unittest.TestCase):
    def test_hosts_on_a_bridge_talk_unicast_and_multicast(self):
        with Lab("vt") as lab:
            net = lab.subnet("198.18.1.0/24")
            a = lab.host("a", net, "198.18.1.10/24")
            b = lab.host("b", net, ["198.18.1.11/24", "198.18.1.12/24"])
            self.assertEqual(b.addrs("eth0"), ["198.18.1.11/24", "198.18.1.12/24"])
            self.assertIn("mcast_snooping 0", ip("-n", net.ns, "-d", "link", "show", "br0").stdout)
            self.assertIn("UP", ip("-n", a.ns, "link", "show", "lo").stdout)
            self.assertIn("224.0.0.0/4 dev eth0", ip("-n", a.ns, "route", "show").stdout)

            # TCP from b to a, with a listening socket that lives in a's namespace.
            srv = a.call(socket.create_server, ("198.18.1.10", 8080))
            try:
                def fetch():
                    with socket.create_connection(("198.18.1.10", 8080), timeout=5) as c:
                        return c.getsockname()[0]
                self.assertEqual(b.call(fetch), "198.18.1.11")
                conn, peer = srv.accept()
                conn.close()
                self.assertEqual(peer[0], "198.18.1.11")
            finally:
                srv.close()
            self.assertEqual(a.neighbours().get("198.18.1.11"), b.mac("eth0"))

            # Multicast from a reaches a member on b through the bridge.
            def member():
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                s.bind(("", 45999))
                mreq = struct.pack("4s4s", socket.inet_aton("239.255.255.250"), socket.inet_aton("198.18.1.11"))
                s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)
                s.settimeout(5)
                return s
            rx = b.call(member)
            try:
                def send():
                    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                    s.sendto(b"hello", ("239.255.255.250", 45999))
                    s.close()
                a.call(send)
                data, src = rx.recvfrom(100)
                self.assertEqual((data, src[0]), (b"hello", "198.18.1.10"))
            finally:
                rx.close()

    def test_shaped_interfaces(self):
        with Lab("vt") as lab:
            h = lab.host("h")
            h.add_iface("wg0", addrs=["198.18.9.1/24"])
            h.add_iface("utun3", kind="tun", addrs=["198.18.10.2/24"])
            h.add_iface("off0", addrs=["198.18.8.1/24"], up=False)
            h.add_iface("en5", addrs=["169.254.7.8/16"])
            h.add_iface("v6only", addrs=["fd00::5/64"])
            links = ip("-n", h.ns, "-o", "link", "show").stdout
            flags = {l.split(":")[1].strip().split("@")[0]: l.split("<")[1].split(">")[0].split(",")
                     for l in links.splitlines()}
            self.assertIn("UP", flags["wg0"])
            self.assertIn("LOWER_UP", flags["wg0"])
            self.assertIn("UP", flags["utun3"])
            self.assertIn("POINTOPOINT", flags["utun3"])
            self.assertNotIn("UP", flags["off0"])
            self.assertEqual(h.addrs("off0"), ["198.18.8.1/24"])
            self.assertEqual(h.addrs("en5"), ["169.254.7.8/16"])
            self.assertEqual(h.addrs("v6only"), [])
            self.assertIn("fd00::5/64", h.addrs("v6only", family=6))
            self.assertEqual(h.run(["cat", "/proc/net/arp"]).returncode, 0)

    def test_refuses_addresses_outside_the_lab_ranges(self):
        with Lab("vt") as lab:
            with self.assertRaises(LabError):
                lab.subnet("10.0.0.0/24")
            net = lab.subnet("198.18.2.0/24")
            with self.assertRaises(LabError):
                lab.host("x", net, "192.168.1.5/24")
            h = lab.host("y")
            with self.assertRaises(LabError):
                h.add_iface("utun3", addrs=["10.8.0.2/24"])
            with self.assertRaises(LabError):
                h.add_iface("a-name-far-too-long")


class Removal(unittest.TestCase):
    def test_with_block_and_exception(self):
        with self.assertRaises(RuntimeError):
            with Lab("vt") as lab:
                lab.host("a", lab.subnet("198.18.3.0/24"), "198.18.3.1/24")
                p = lab.host("b").spawn(["sleep", "600"])
                tag = lab.tag
                self.assertEqual(len(lab.namespaces()), 3)
                raise RuntimeError("boom")
        self.assertEqual([n for n in netns_names() if n.startswith(tag)], [])
        self.assertIsNotNone(p.poll())

    def child(self):
        code = textwrap.dedent(f"""
            import sys, time
            sys.path.insert(0, {HERE!r})
            from lab import Lab
            with Lab("vt") as lab:
                lab.host("a", lab.subnet("198.18.4.0/24"), "198.18.4.1/24")
                lab.host("a2").spawn(["sleep", "600"])
                print(lab.tag, flush=True)
                time.sleep(600)
        """)
        p = subprocess.Popen([PYTHON, "-I", "-c", code], stdout=subprocess.PIPE, text=True)
        self.addCleanup(p.stdout.close)
        tag = p.stdout.readline().strip()
        self.assertTrue(tag.startswith("vt"))
        self.assertEqual(len([n for n in netns_names() if n.startswith(tag + "-")]), 3)
        return p, tag

    def test_signals_and_kill(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGKILL):
            with self.subTest(sig=sig):
                p, tag = self.child()
                p.send_signal(sig)
                p.wait(20)
                wait_for(lambda: not [n for n in netns_names() if n.startswith(tag + "-")], 20,
                         what=f"namespaces of {tag} to go")


class Program(unittest.TestCase):
    def test_runs_the_program_in_a_namespace(self):
        with Lab("vt") as lab:
            scn = lab.host("scanner", lab.subnet("198.18.5.0/24"), "198.18.5.2/24")
            app = lab.start_vantiro(scn)
            self.assertRegex(app.token, r"^[0-9a-f]{32}$")
            self.assertEqual(app.url, f"{app.base}/#{app.token}")
            state = app.api("GET", "/api/state")
            self.assertEqual(state["version"], "1.0.0")
            with self.assertRaises(ApiError) as e:
                app.api("GET", "/api/state", token=False)
            self.assertEqual(e.exception.status, 403)
            wait_for(app.browser_calls, 10, what="the browser recorder")
            self.assertEqual(app.browser_calls(), [[app.url]])
            # The loopback service is in the scanner's namespace, not in this one.
            with self.assertRaises(OSError):
                socket.create_connection(("127.0.0.1", app.port), timeout=2).close()
            self.assertTrue(app.running())
            app.stop()
            self.assertFalse(app.running())

    def test_kernel_files_of_the_programs_choosing(self):
        with Lab("vt") as lab:
            h = lab.host("h")
            h.add_iface("en0", addrs=["198.18.6.2/24"])
            h.add_addrs("en0", ["198.19.6.2/24", "169.254.6.2/16"])
            self.assertEqual(h.addrs("en0"), ["198.18.6.2/24", "198.19.6.2/24", "169.254.6.2/16"])
            with self.assertRaises(LabError):
                h.add_addrs("en0", ["10.1.2.3/24"])
            real = h.sysfs_files("en0")
            self.assertEqual(real["type"], "1\n")
            folder = os.path.join(lab.tmp, "wlan")
            os.makedirs(os.path.join(folder, "wireless"))
            with open(os.path.join(folder, "type"), "w") as f:
                f.write("801\n")
            # A stand-in for the program: tells what it sees, then the banner.
            seen = os.path.join(lab.tmp, "seen")
            prog = os.path.join(lab.tmp, "prog")
            with open(prog, "w") as f:
                f.write(f"#!/bin/sh\nls /sys/class/net/en0 > {seen}\ncat /sys/class/net/en0/type >> {seen}\n"
                        "echo running at http://127.0.0.1:1/#ab\nexec sleep 600\n")
            os.chmod(prog, 0o755)
            app = lab.start_vantiro(h, binary=prog, sysfs={"en0": folder})
            with open(seen) as f:
                self.assertEqual(f.read(), "type\nwireless\n801\n")
            self.assertEqual(h.sysfs_files("en0"), real)  # the namespace's own view
            with open("/proc/self/mountinfo") as f:
                self.assertNotIn(folder, f.read())
            app.stop()


if __name__ == "__main__":
    unittest.main()
