"""The one-shot listing (vantiro -list): one scan without the page, the
device records on standard output, progress only on a terminal, Ctrl-C ends
the scan and still prints, and nothing is written to the data folder."""
import csv
import io
import json
import os
import pty
import re
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from lab import PYTHON, Lab
from test_discovery import start_peer

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS = os.path.join(HERE, "peers")
NET = "198.18.48.0/24"
SCANNER = "198.18.48.2"
STUDIO = "198.18.48.10"
NO_NETWORK = ("This computer has no active network connection. Plug in the network cable or join the "
              "Wi-Fi network the devices are on, then scan again.\n")


class Listing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lab = Lab("vq").__enter__()
        net = cls.lab.subnet(NET)
        cls.studio = cls.lab.host("studio", net, STUDIO + "/24")
        cls.scanner = cls.lab.host("scanner", net, SCANNER + "/24")
        cls.lonely = cls.lab.host("lonely")  # loopback only
        web = {"addr": STUDIO, "port": 80, "server": "Studio/1", "pages": {"/": {"title": "Studio Panel"}}}
        cls.studio.spawn([PYTHON, "-I", os.path.join(PEERS, "web_peer.py"), json.dumps(web)],
                         stdout=subprocess.DEVNULL)
        spec = os.path.join(cls.lab.tmp, "studio.json")
        with open(spec, "w") as f:
            json.dump({"server": "studio-pc.local.", "services": [
                {"type": "_http._tcp.local.", "name": "Studio Web", "port": 80, "txt": {"path": "/"}}]}, f)
        peer = cls.studio.spawn([PYTHON, "-I", os.path.join(PEERS, "mdns_peer.py"), STUDIO, spec],
                                stdout=subprocess.PIPE, text=True)
        if peer.stdout.readline().strip() != "ready":
            raise RuntimeError("mdns peer did not start")

    @classmethod
    def tearDownClass(cls):
        cls.lab.__exit__(None, None, None)

    def env(self, home=None):
        home = home or tempfile.mkdtemp(prefix="home-", dir=self.lab.tmp)
        return {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": home, "XDG_CONFIG_HOME": os.path.join(home, "config"),
                "TMPDIR": home, "LANG": "C.UTF-8"}

    def run_list(self, host, args, env=None, timeout=120):
        env = env or self.env()
        return host.run([os.environ["VANTIRO_BIN"], "-list", *args], env=env, timeout=timeout, text=False)

    def test_json_is_the_state_documents_devices_beside_a_running_instance(self):
        # The studio in the neighbour table, so both quick scans see its hardware address.
        self.scanner.call(lambda: socket.create_connection((STUDIO, 80), timeout=5).close())
        app = self.lab.start_vantiro(self.scanner, args=["--no-browser"])
        try:
            app.wait_scan_done(timeout=60)
            instance = os.path.join(app.config, "Tarnwick Scanner", "instance.json")
            with open(instance, "rb") as f:
                before = f.read()
            env = self.env()
            env.update(HOME=app.home, XDG_CONFIG_HOME=app.config)
            r = self.run_list(self.scanner, [], env=env)
            raw = app.request("GET", "/api/state")[2]
            with open(instance, "rb") as f:
                self.assertEqual(f.read(), before, "the running instance's file is left alone")
            self.assertTrue(app.running())
        finally:
            app.stop()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, b"", "no progress when standard error is not a terminal")
        self.assertTrue(r.stdout.endswith(b"]\n"), r.stdout[-40:])
        listed = json.loads(r.stdout)
        state = json.loads(raw)["devices"]
        # The same records, keys in the same order, values equal but the times seen.
        strip = lambda ds: [(list(d), {k: v for k, v in d.items() if k not in ("seen", "firstSeen")}) for d in ds]
        self.assertEqual(strip(listed), strip(state))
        studio = next(d for d in listed if d["ip"] == STUDIO)
        self.assertEqual((studio["name"], studio["mac"]), ("Studio Web", self.studio.mac("eth0")))
        # Escaping as the state document writes it: "<" and ">" never appear raw.
        self.assertNotIn(b"<", r.stdout)

    def test_deep_csv_lists_ports_and_manuals_and_writes_nothing(self):
        env = self.env()
        folder = os.path.join(env["XDG_CONFIG_HOME"], "Tarnwick Scanner")
        mac = self.studio.mac("eth0")
        os.makedirs(folder, mode=0o755)
        library = {"manuals": [{"id": "00000000000000aa", "title": "=Studio, rack", "scope": "device",
                                "device": mac, "url": "http://198.18.48.99/m.pdf", "added": "2026-12-01"}],
                   "notes": {mac: "a note"}}
        with open(os.path.join(folder, "library.json"), "w") as f:
            json.dump(library, f)
        r = self.run_list(self.scanner, ["-deep", "-csv"], env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, b"")
        self.assertTrue(r.stdout.startswith(b"\xef\xbb\xbfName,IP,MAC,Host,Type,Maker,Model,Found by,"
                                            b"Open ports,Web page,Manuals,First seen,Gone since\r\n"),
                        r.stdout[:120])
        self.assertTrue(r.stdout.endswith(b"\r\n") and not r.stdout.endswith(b"\r\n\r\n"), r.stdout[-40:])
        rows = {line.split(",")[1]: line for line in r.stdout.decode("utf-8").split("\r\n")[1:-1]}
        self.assertIn(STUDIO, rows)
        row = rows[STUDIO]
        # Named by its page's title; the manual's title guarded and quoted.
        # The first sighting in this run, no gone time: the device answered.
        first_seen = row.rsplit(",", 2)[1]
        self.assertRegex(first_seen, r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)$")
        self.assertEqual(row, f"Studio Panel,{STUDIO},{mac},studio-pc,Other,,,Bonjour Port scan,80,"
                              f"http://198.18.48.10/,\"'=Studio, rack\",{first_seen},")
        self.assertEqual(sorted(os.listdir(folder)), ["library.json"], "nothing written to the data folder")

    def test_no_folder_is_made_and_no_network_gives_an_empty_list(self):
        env = self.env()
        r = self.run_list(self.lonely, [], env=env)
        self.assertEqual((r.returncode, r.stdout, r.stderr.decode()), (0, b"[]\n", NO_NETWORK))
        self.assertFalse(os.path.exists(env["XDG_CONFIG_HOME"]))
        r = self.run_list(self.lonely, ["-csv"], env=env)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout, b"\xef\xbb\xbfName,IP,MAC,Host,Type,Maker,Model,Found by,Open ports,Web page,Manuals,"
                                   b"First seen,Gone since\r\n")

    def test_interrupt_stops_the_scan_and_still_prints(self):
        p = self.scanner.spawn([os.environ["VANTIRO_BIN"], "-list", "-deep"], env=self.env(),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        time.sleep(1.5)  # listening: the scan runs for several seconds more
        sent = time.monotonic()
        os.kill(p.pid, signal.SIGINT)
        out, err = p.communicate(timeout=30)
        took = time.monotonic() - sent
        self.assertEqual(p.returncode, 130, err)
        self.assertIsInstance(json.loads(out), list)
        self.assertLess(took, 4, "the stop ends the scan at once, as the page's stop button does")

    def test_progress_line_on_a_terminal(self):
        master, slave = pty.openpty()
        env = self.env()
        env["VANTIRO_FULL_SWEEP"] = "1"  # knocks every address: seconds of progress to show
        p = self.scanner.spawn([os.environ["VANTIRO_BIN"], "-list", "-deep"], env=env,
                               stdout=subprocess.PIPE, stderr=slave)
        os.close(slave)
        shown = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the program closed its side
                break
            if not chunk:
                break
            shown += chunk
        os.close(master)
        out = p.stdout.read()
        self.assertEqual(p.wait(timeout=30), 0)
        self.assertIn(STUDIO, {d["ip"] for d in json.loads(out)})
        text = shown.decode()
        self.assertIn("\rListening for devices\x1b[K", text)
        self.assertRegex(text, r"\rChecking every address \d+/2024 \(\d+ %\)\x1b\[K")
        self.assertTrue(text.endswith("\r\x1b[K"), repr(text[-40:]))


class HostileNames(unittest.TestCase):
    """A device on the network names itself with a clipboard write, controls,
    a formula behind a bare carriage return and bidirectional controls, and
    its host name starts with a tab and a formula. The listing hands none of
    it raw to a terminal, and a CSV reader sees one whole row with the
    formulas guarded."""
    INSTANCE = "\x1b]52;c;cHduZWQ=\x07Cam\r=1+2*3 \x85\x9b31m \u202egpj.exe\u2066"
    HOST = "\t=1+2*3"
    ROGUE = "198.18.49.10"

    def test_names_reach_neither_terminal_nor_spreadsheet_raw(self):
        with Lab("vn") as lab:
            net = lab.subnet("198.18.49.0/24")
            scanner = lab.host("scanner", net, "198.18.49.2/24")
            rogue = lab.host("rogue", net, self.ROGUE + "/24")
            spec = os.path.join(lab.tmp, "rogue.json")
            with open(spec, "w") as f:
                json.dump({"instance": self.INSTANCE, "host": self.HOST}, f)
            start_peer(rogue, [PYTHON, "-I", os.path.join(PEERS, "mdns_names_peer.py"), self.ROGUE, spec], "rogue")
            home = tempfile.mkdtemp(prefix="home-", dir=lab.tmp)
            env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": home, "LANG": "C.UTF-8",
                   "XDG_CONFIG_HOME": os.path.join(home, "config"), "TMPDIR": home}
            listed = scanner.run([os.environ["VANTIRO_BIN"], "-list"], env=env, timeout=120, text=False)
            table = scanner.run([os.environ["VANTIRO_BIN"], "-list", "-csv"], env=env, timeout=120, text=False)
        self.assertEqual((listed.returncode, table.returncode), (0, 0), listed.stderr + table.stderr)

        # JSON: the same values, every control and reordering character escaped.
        self.assertEqual(json.loads(listed.stdout)[0]["host"], self.HOST)
        self.assertEqual(json.loads(listed.stdout)[0]["name"], self.INSTANCE)
        text = listed.stdout.decode("utf-8")
        self.assertEqual(re.findall("[\x00-\x1f\x7f-\x9f\u2028\u2029\u202a-\u202e\u2066-\u2069]", text[:-1]), [])

        # CSV: controls replaced, carriage returns and line feeds only quoted
        # or between rows, the last row ended too.
        self.assertTrue(table.stdout.endswith(b"\r\n"), table.stdout[-40:])
        text = table.stdout.decode("utf-8")
        self.assertEqual(re.findall("[\x00-\x08\x0b\x0c\x0e-\x1f\x7f-\x9f\u202a-\u202e\u2066-\u2069]", text), [])
        rows = list(csv.reader(io.StringIO(text[1:], newline="")))
        self.assertEqual([len(r) for r in rows], [13, 13], rows)
        name, ip, _, host = rows[1][:4]
        r = "\ufffd"
        self.assertEqual((name, ip, host), (f"{r}]52;c;cHduZWQ={r}Cam\r=1+2*3 {r}{r}31m {r}gpj.exe{r}", self.ROGUE,
                                            "'\t=1+2*3"))


if __name__ == "__main__":
    unittest.main()
