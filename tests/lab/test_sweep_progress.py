"""Progress through neighbour resolution: a deep scan of a /22 where nobody
answers shows its whole total at once and counts candidates as they give up,
batch by batch, so a stop in the first seconds reports how far it got out of
the total (not 0 of 0, and not a jump to the end)."""
import unittest

from lab import Lab, wait_for

TOTAL = 1021 * 8


class ResolutionProgress(unittest.TestCase):
    def test_stop_while_resolving_shows_progress_out_of_the_total(self):
        with Lab("vr") as lab:
            net = lab.subnet("198.18.20.0/22")
            scn = lab.host("scanner", net, "198.18.20.1/22")
            app = lab.start_vantiro(scn, args=["--no-browser"])
            first = app.wait_scan_done(timeout=60)
            app.api("POST", "/api/scan", query={"deep": "1"})
            samples = []

            def counted():
                s = app.state()["scan"]
                samples.append((s["phase"], s["done"], s["total"]))
                over = not s["running"] and s.get("finished") != first["scan"]["finished"]
                return s if s["done"] > 0 or over else None
            wait_for(counted, 60, 0.05, "the first candidates counted")
            app.api("POST", "/api/stop")
            end = app.wait_scan_done(timeout=30, since=first["scan"]["finished"])["scan"]
            sweeping = [(d, t) for p, d, t in samples if p == "Checking every address"]
            self.assertTrue(sweeping and all(t == TOTAL for _, t in sweeping[1:]), sweeping[:5])
            self.assertEqual(end["total"], TOTAL)
            self.assertGreater(end["done"], 0)
            self.assertLess(end["done"], TOTAL)  # counted while later batches were still out


if __name__ == "__main__":
    unittest.main()
