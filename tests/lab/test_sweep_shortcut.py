"""The deep scan's shortcut (resolve the neighbours first, knock only those
that answer) finds exactly what knocking every address finds: the same lab
/22 scanned both ways gives identical device records. A host that drops every
knock but answers address resolution is in the lab too, so the final ARP merge
is compared as well."""
import unittest

import sweep_lab as sl
from lab import Lab

FIELDS = ("name", "host", "kinds", "via", "maker", "model", "mac", "ports", "services", "links")
SILENT = "198.18.6.77"  # answers address resolution, never a knock


def canonical(key, value):
    # Links and services keep the order their probes answered in, which
    # concurrent web probes do not fix; the set of them is what must agree.
    if key in ("links", "services") and value:
        return sorted(value, key=lambda item: repr(sorted(item.items())))
    return value


def records(state):
    return {d["ip"]: {k: canonical(k, d.get(k)) for k in FIELDS}
            for d in state["devices"]}


class SweepShortcut(unittest.TestCase):
    def deep_scan(self, lab, scanner, env):
        sl.flush_neighbours(scanner)
        app = lab.start_vantiro(scanner, args=["--no-browser"], env=env)
        try:
            first = app.wait_scan_done(timeout=60)
            app.api("POST", "/api/scan", query={"deep": "1"})
            state = app.wait_scan_done(timeout=180, since=first["scan"]["finished"])
            scan = state["scan"]
            self.assertEqual((scan["done"], scan["total"]), (1021 * 8, 1021 * 8))
            return records(state)
        finally:
            app.stop()

    def test_shortcut_and_full_sweep_agree(self):
        with Lab("vs") as lab:
            scanner, hosts, _ = sl.build(lab)
            # With a /32 and no route, the host answers address resolution
            # (the reply goes straight out of the interface) but has no way
            # back for a SYN-ACK or a reset: every knock goes unanswered.
            silent = lab.host("silent", lab._nets[0], SILENT + "/32")
            silent_mac = silent.mac("eth0")
            full = self.deep_scan(lab, scanner, {"VANTIRO_FULL_SWEEP": "1"})
            short = self.deep_scan(lab, scanner, None)
        self.assertIn(SILENT, full)
        self.assertEqual(full[SILENT]["mac"], silent_mac)
        self.assertIn("198.18.4.10", full)
        self.assertNotIn(sl.EMPTY, full)
        self.assertEqual(sorted(short), sorted(full))
        for ip in full:
            self.assertEqual(short[ip], full[ip], ip)


if __name__ == "__main__":
    unittest.main()
