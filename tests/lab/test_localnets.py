"""Local networks and the state's computer block, from the real program in
namespaces shaped to each situation."""
import unittest

from lab import Lab

SELF_FIX = ("Nothing gave it an address. That is normal on a direct cable to one Dante or NDI device with no "
            "router. Otherwise check the cable and that a DHCP server (usually the router) is on that network.")
VPN_FIX = ("VPNs often block or reroute the discovery traffic this scan uses. Disconnect the VPN and scan "
           "again if devices are missing.")
MULTI = "This computer is on more than one network at once."
OK = {"level": "ok", "text": "This computer has a normal network address."}


LINK = ("medium", "speed", "duplex")


def iface(name, cidr, link_local=False, vpn=False):
    return {"name": name, "ip": cidr.split("/")[0], "subnet": cidr, "linkLocal": link_local, "vpn": vpn}


def plain(interfaces):
    """The entries without their link, which depends on the kind of interface the lab could make."""
    return [{k: v for k, v in i.items() if k not in LINK} for i in interfaces]


def link(entry):
    return {k: entry[k] for k in LINK if k in entry}


class ComputerBlock(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lab = Lab("vs").__enter__()
        cls.net = cls.lab.subnet("198.18.20.0/24")

    @classmethod
    def tearDownClass(cls):
        cls.lab.close()

    def computer(self, host):
        app = self.lab.start_vantiro(host, args=["--no-browser"])
        try:
            return app.api("GET", "/api/state")["computer"]
        finally:
            app.stop()

    def test_only_loopback(self):
        c = self.computer(self.lab.host("lo-only"))
        self.assertEqual(c, {"findings": [{
            "level": "bad", "text": "This computer has no active network connection.",
            "fix": "Plug in the network cable or join the Wi-Fi network the devices are on, then scan again."}],
            "interfaces": None})

    def test_two_addresses_on_one_interface_in_system_order(self):
        h = self.lab.host("two", self.net, ["198.18.20.12/24", "198.18.20.11/25"])
        c = self.computer(h)
        self.assertEqual(plain(c["interfaces"]), [iface("eth0", "198.18.20.12/24"), iface("eth0", "198.18.20.11/25")])
        self.assertEqual([f["text"] for f in c["findings"]], [MULTI])

    def test_down_and_ipv6_only_interfaces_give_nothing(self):
        h = self.lab.host("shaped", self.net, "198.18.20.21/24")
        h.add_iface("off0", addrs=["198.18.21.1/24"], up=False)
        h.add_iface("v6only", addrs=["fd00::5/64"])
        h.add_iface("bare0")  # up, no address at all
        c = self.computer(h)
        self.assertEqual(c["findings"], [OK])
        self.assertEqual(plain(c["interfaces"]), [iface("eth0", "198.18.20.21/24")])

    def test_self_assigned_address_on_a_named_interface(self):
        h = self.lab.host("ll")
        h.add_iface("en5", addrs=["169.254.7.8/16"])
        c = self.computer(h)
        self.assertEqual(plain(c["interfaces"]), [iface("en5", "169.254.7.8/16", link_local=True)])
        self.assertEqual(c["findings"], [{"level": "warn", "text": "en5 has a self-assigned address (169.254.7.8).",
                                          "fix": SELF_FIX}])

    def test_vpn_beside_an_ordinary_interface(self):
        h = self.lab.host("vpn", self.net, "198.18.20.31/24", ifname="en0")
        h.add_iface("wg0", addrs=["198.18.22.1/24"])
        h.add_iface("utun3", kind="tun", addrs=["198.18.23.2/32"])  # up, without carrier
        c = self.computer(h)
        self.assertEqual(plain(c["interfaces"]), [
            iface("en0", "198.18.20.31/24"), iface("utun3", "198.18.23.2/32", vpn=True),
            iface("wg0", "198.18.22.1/24", vpn=True)])
        # The lab's link is a veth, which tells the kernel 10,000 Mb/s full
        # duplex; a tunnel is no Ethernet.
        self.assertEqual(link(c["interfaces"][0]), {"medium": "wired", "speed": 10000, "duplex": "full"})
        self.assertEqual(c["interfaces"][1]["medium"], "other")
        self.assertEqual(c["findings"], [
            {"level": "warn", "text": "utun3 looks like a VPN (198.18.23.2).", "fix": VPN_FIX},
            {"level": "warn", "text": "wg0 looks like a VPN (198.18.22.1).", "fix": VPN_FIX}])

    def test_follows_changes_without_restart(self):
        h = self.lab.host("live", self.net, "198.18.20.41/24")
        app = self.lab.start_vantiro(h, args=["--no-browser"])
        self.assertEqual(app.state()["computer"]["findings"], [OK])
        h.add_iface("eth9", addrs=["198.18.24.1/24"])
        c = app.state()["computer"]
        self.assertEqual([i["name"] for i in c["interfaces"]], ["eth0", "eth9"])
        self.assertEqual([f["text"] for f in c["findings"]], [MULTI])


if __name__ == "__main__":
    unittest.main()
