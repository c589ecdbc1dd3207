"""Deep scan and device check against real peers on a /22: web servers
(titles with entities and line breaks, 79 and 80 bytes, a chain of four
redirects, a redirect to a host name, HTTPS with a self-signed certificate,
gzip, Server headers), socat listeners on 22/554/5960/9100, a host that
refuses every port and an address with nothing behind it."""
import socket
import time
import unittest

import sweep_lab as sl
from lab import ApiError, Lab, wait_for

TOTAL = 1021 * 8


def by_ip(state):
    return {d["ip"]: d for d in state["devices"]}


def service_view(dev):
    return sorted((s["type"], s["name"], s.get("port"), tuple(sorted(s.get("txt", {}).items())))
                  for s in dev.get("services", []))


class DeepScan(unittest.TestCase):
    def setUp(self):
        # A lab of its own for each test, so that no earlier traffic stands in the ARP table.
        self.lab = Lab("vw").__enter__()
        self.addCleanup(self.lab.__exit__, None, None, None)
        self.scanner, self.hosts, self.peers = sl.build(self.lab)

    def start_app(self, env=None):
        app = self.lab.start_vantiro(self.scanner, args=["--no-browser"], env=env)
        self.addCleanup(app.stop)
        first = app.wait_scan_done(timeout=60)  # the quick scan of the start-up
        self.assertEqual([d["ip"] for d in first["devices"] if d.get("mac")], [])
        return app, first

    def test_deep_scan_and_checks(self):
        app, first = self.start_app()
        app.api("POST", "/api/scan", query={"deep": "1"})
        samples = []

        def sweep_over():
            s = app.state()["scan"]
            samples.append((s["phase"], s["done"], s["total"]))
            return s if not s["running"] and s.get("finished") != first["scan"]["finished"] else None
        # The neighbours were resolved while listening: only the knocks of the
        # live hosts and their page probes remain for the sweep phase.
        wait_for(sweep_over, 180, 0.02, "the deep scan")
        state = app.state()
        scan = state["scan"]
        self.assertEqual((scan["done"], scan["total"]), (TOTAL, TOTAL))
        sweeping = [(d, t) for p, d, t in samples if p == "Checking every address"]
        self.assertTrue(sweeping, samples[:5])
        self.assertTrue(all(t in (0, TOTAL) for _, t in sweeping))
        dones = [d for d, _ in sweeping]
        self.assertEqual(dones, sorted(dones))
        self.assertTrue(all(d % 50 == 0 or d == TOTAL for d in dones), dones)

        devs = by_ip(state)
        mac = {n: h.mac("eth0") for n, h in self.hosts.items()}
        web = "Web (HTTP)"

        d = devs["198.18.4.10"]
        self.assertEqual(d["name"], "Stage & Lights Left")  # found only in the gzip-compressed page
        self.assertEqual(d["via"], ["Port scan"])
        self.assertIsNone(d["kinds"])
        self.assertEqual(d["ports"], [80])
        self.assertEqual(service_view(d), [("tcp/80", web, 80, (("server", "LabWeb/1.0"),))])
        self.assertEqual(d["links"], [{"label": "Web page", "url": "http://198.18.4.10/"}])
        self.assertEqual(d["mac"], mac["web1"])

        d = devs["198.18.4.11"]
        self.assertEqual(d["name"], sl.TITLE_79)  # the 80-byte title on 8080 is ignored
        self.assertEqual(d["ports"], [80, 8080])
        self.assertEqual(service_view(d), [("tcp/80", web, 80, (("server", "LabWeb/2.0"),)),
                                           ("tcp/8080", web, 8080, (("server", "LabWeb/2.0"),))])
        self.assertEqual(sorted(l["url"] for l in d["links"]), ["http://198.18.4.11/", "http://198.18.4.11:8080/"])

        d = devs["198.18.4.12"]
        self.assertEqual(d["name"], "Hop 4")  # the fourth redirect answer is the page
        self.assertEqual(sl.requested_paths(self.lab, "web3", 80), ["/", "/a", "/b", "/c"])
        self.assertEqual(d["links"], [{"label": "Web page", "url": "http://198.18.4.12/"}])

        d = devs["198.18.4.13"]
        self.assertEqual(d["name"], 'Secure "Panel"')
        self.assertEqual(d["ports"], [443])
        self.assertEqual(service_view(d), [("tcp/443", "Web (HTTPS)", 443, (("server", "TLSBox/1"),))])
        self.assertEqual(d["links"], [{"label": "Web page", "url": "https://198.18.4.13/"}])

        d = devs["198.18.4.14"]
        self.assertEqual(d["name"], "Moved Here")  # a redirect to a host name is not followed
        self.assertEqual(service_view(d), [("tcp/80", web, 80, ())])  # no Server header, no TXT
        self.assertEqual(d["links"], [{"label": "Web page", "url": "http://198.18.4.14/"}])

        d = devs["198.18.4.15"]
        self.assertEqual(d["name"], "Login Page")  # scheme and port change on the same address
        self.assertEqual(d["ports"], [8080])
        self.assertEqual(service_view(d), [("tcp/8080", web, 8080, (("server", "LoginTLS"),))])
        self.assertEqual(d["links"], [{"label": "Web page", "url": "http://198.18.4.15:8080/"}])
        self.assertEqual(sl.requested_paths(self.lab, "web6", 8443), ["/login"])

        d = devs["198.18.4.20"]
        self.assertEqual(d["ports"], [22, 554, 5960, 9100])
        self.assertEqual(sorted(d["kinds"]), ["Camera", "NDI", "Printer"])
        self.assertEqual(service_view(d), [("tcp/22", "SSH", 22, ()), ("tcp/554", "RTSP video", 554, ()),
                                           ("tcp/5960", "NDI messaging", 5960, ()),
                                           ("tcp/9100", "Raw printing", 9100, ())])
        self.assertNotIn("links", d)
        self.assertEqual(d["name"], "")
        self.assertEqual(d["mac"], mac["svc"])

        d = devs["198.18.4.30"]
        self.assertEqual(d["via"], ["Port scan"])
        self.assertIsNone(d["kinds"])
        for key in ("ports", "services", "links"):
            self.assertNotIn(key, d)
        self.assertEqual(d["mac"], mac["refuser"])

        self.assertNotIn(sl.EMPTY, devs)
        # Every live host, nothing else (the scanner's own address aside, which discovery may report).
        self.assertEqual(sorted(set(devs) - {sl.SCANNER}), sorted(a for a, _, _ in sl.HOSTS.values()))

        self.check_endpoint(app, mac)

    def check_endpoint(self, app, mac):
        def check(ip):
            return app.api("POST", "/api/check", query={"ip": ip}, timeout=20)

        c = check("198.18.4.20")
        self.assertEqual(c["ip"], "198.18.4.20")
        self.assertTrue(c["reachable"])
        self.assertEqual(c["sameNet"], "en0")
        self.assertFalse(c["linkLocal"])
        self.assertEqual(c["mac"], mac["svc"])
        self.assertEqual([(p["port"], p["label"], p["state"]) for p in c["ports"]], [
            (22, "SSH", "open"), (80, "Web (HTTP)", "closed"), (443, "Web (HTTPS)", "closed"),
            (554, "RTSP video", "open"), (5960, "NDI messaging", "open"), (9100, "Raw printing", "open")])
        self.assertTrue(all(isinstance(p["ms"], int) and 0 <= p["ms"] < 1500 for p in c["ports"]))
        self.assertEqual(c["findings"], [
            {"level": "ok", "text": "The device is answering at 198.18.4.20."},
            {"level": "ok", "text": "It is on the same subnet as this computer (en0)."}])

        c = check("::ffff:198.18.4.30")
        self.assertEqual(c["ip"], "198.18.4.30")
        self.assertEqual([(p["port"], p["state"]) for p in c["ports"]],
                         [(80, "closed"), (443, "closed"), (554, "closed"), (5960, "closed")])
        self.assertTrue(c["reachable"])

        c = check(sl.EMPTY)
        self.assertEqual([(p["port"], p["label"], p["state"]) for p in c["ports"]], [
            (80, "Web (HTTP)", "no answer"), (443, "Web (HTTPS)", "no answer"),
            (554, "RTSP video", "no answer"), (5960, "NDI messaging", "no answer")])
        self.assertTrue(all(1400 <= p["ms"] <= 2500 for p in c["ports"]), c["ports"])
        self.assertFalse(c["reachable"])
        self.assertNotIn("mac", c)
        self.assertEqual([f["level"] for f in c["findings"]], ["bad", "ok"])
        self.assertEqual(c["findings"][0]["text"], f"The device did not answer at {sl.EMPTY}.")
        self.assertTrue(c["findings"][0]["fix"].startswith("Check it is powered on"))

        c = check(sl.OTHER_SUBNET)
        self.assertNotIn("sameNet", c)
        self.assertFalse(c["reachable"])
        self.assertEqual([f["text"] for f in c["findings"]], [
            f"The device did not answer at {sl.OTHER_SUBNET}.", "It is on a different subnet from this computer."])

        for bad in ["", "::1", "fe80::1", "300.1.1.1", "1.2.3", "1" * 7000, "198.18.4.020", "fe80::1%en0"]:
            status, headers, body = app.request("POST", "/api/check", query={"ip": bad})
            self.assertEqual((status, body), (400, b"bad address\n"), bad[:20])
            self.assertEqual(headers["content-type"], "text/plain; charset=utf-8")
        status, _, body = app.request("POST", "/api/check")
        self.assertEqual((status, body), (400, b"bad address\n"))
        # A 10 KB address is just a bad one; a request line past what a
        # connection may hold is refused before any handler runs.
        status, _, body = app.request("POST", "/api/check", query={"ip": "1" * 10240})
        self.assertEqual((status, body), (400, b"bad address\n"))
        status, _, _ = app.request("POST", "/api/check", query={"ip": "1" * 200000})
        self.assertEqual(status, 414)
        self.assertEqual(app.api("GET", "/hello"), "ok")
        status, _, _ = app.request("POST", "/api/check", query={"ip": "198.18.4.20"}, token=False)
        self.assertEqual(status, 403)

        # A client that goes away cancels the knocks at once; one that stays keeps them running.
        def pending_knocks():
            out = self.scanner.run(["ss", "-Htn", "state", "syn-sent", "dst", sl.EMPTY]).stdout
            return len(out.splitlines())

        def knocks_after(close_early):
            def go():
                s = socket.create_connection(("127.0.0.1", app.port), timeout=5)
                s.sendall((f"POST /api/check?ip={sl.EMPTY} HTTP/1.1\r\nHost: 127.0.0.1:{app.port}\r\n"
                           f"X-Token: {app.token}\r\nContent-Length: 0\r\n\r\n").encode())
                return s
            s = self.scanner.call(go)
            time.sleep(0.3)
            if close_early:
                s.close()
            time.sleep(0.4)
            n = pending_knocks()
            if not close_early:
                s.settimeout(5)
                self.assertIn(b"200", s.recv(4096))
                s.close()
            return n

        wait_for(lambda: pending_knocks() == 0, 5, 0.1, "earlier knocks to end")
        self.assertEqual(knocks_after(False), 4)
        wait_for(lambda: pending_knocks() == 0, 5, 0.1, "earlier knocks to end")
        self.assertEqual(knocks_after(True), 0)

    def test_stop_during_sweep_still_merges_arp(self):
        # Knocking every address, so the sweep is long enough to stop half-way.
        app, first = self.start_app(env={"VANTIRO_FULL_SWEEP": "1"})
        app.api("POST", "/api/scan", query={"deep": "1"})

        def sweeping():
            s = app.state()["scan"]
            return s if s["phase"] == "Checking every address" and s["done"] >= 400 else None
        wait_for(sweeping, 90, 0.1, "the sweep to get going")
        app.api("POST", "/api/stop")
        state = app.wait_scan_done(timeout=30, since=first["scan"]["finished"])
        scan = state["scan"]
        self.assertEqual(scan["total"], TOTAL)
        self.assertGreaterEqual(scan["done"], 400)
        self.assertLess(scan["done"], TOTAL)
        devs = by_ip(state)
        # The hosts knocked before the stop carry the hardware address that only the ARP merge sets.
        self.assertEqual(devs["198.18.4.20"]["mac"], self.hosts["svc"].mac("eth0"))
        self.assertEqual(devs["198.18.4.10"]["mac"], self.hosts["web1"].mac("eth0"))


    def test_stop_during_resolution_ends_at_once_and_merges_arp(self):
        # The neighbours are resolved while the listeners run: a stop then
        # ends the scan at once, without the rest of the batches and without
        # a knock, and the ARP merge still runs.
        app, _ = self.start_app()
        app.api("POST", "/api/scan", query={"deep": "1"})
        wait_for(lambda: any(ip in self.scanner.neighbours() for ip in (h[0] for h in sl.HOSTS.values())),
                 10, 0.05, "the first answers to the resolution")
        app.api("POST", "/api/stop")
        t0 = time.monotonic()
        # The deep scan runs (it is resolving); "finished" has whole seconds,
        # so it may equal the start-up scan's: wait for the end of this run.
        state = wait_for(lambda: (lambda s: None if s["scan"]["running"] else s)(app.state()), 30, 0.05,
                         "the stopped scan to end")
        self.assertLess(time.monotonic() - t0, 3)  # not the rest of the resolution's batches
        scan = state["scan"]
        self.assertEqual((scan["done"], scan["total"]), (0, 0))
        self.assertFalse([d for d in state["devices"] if "Port scan" in (d.get("via") or [])])
        macs = {sl.HOSTS[n][0]: h.mac("eth0") for n, h in self.hosts.items()}
        merged = [d for d in state["devices"] if d["ip"] in macs]
        self.assertTrue(merged)
        for d in merged:  # the ARP merge ran after the stop
            self.assertEqual(d.get("mac"), macs[d["ip"]], d["ip"])


if __name__ == "__main__":
    unittest.main()
