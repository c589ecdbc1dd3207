"""A hostile multicast DNS responder. To the first query it hears from the
scanner it answers, by unicast to the query's source port: a packet whose
name points at itself, a packet cut in the middle of a record, one good
answer (PTR, SRV, TXT and A of "Good Box._http._tcp.local."), and a flood of
PTR records naming FLOOD different instances.

    mdns_hostile_peer.py ADDRESS FLOOD
"""
import socket
import struct
import sys

from zeroconf import DNSAddress, DNSOutgoing, DNSPointer, DNSService, DNSText

FLAGS = 0x8400
HTTP = "_http._tcp.local."


def packet(records):
    out = DNSOutgoing(FLAGS, multicast=False)
    for r in records:
        out.add_answer_at_time(r, 0)
    return out.packets()


def listen(me):
    """The responder's socket: port 5353, in the mDNS group on address `me`."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("", 5353))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                 struct.pack("4s4s", socket.inet_aton("224.0.0.251"), me))
    return s


def main():
    addr, flood = sys.argv[1], int(sys.argv[2])
    me = socket.inet_aton(addr)
    s = listen(me)
    print("ready", flush=True)
    answered = False
    while True:
        data, peer = s.recvfrom(9000)
        if answered or peer[1] == 5353 or len(data) < 12 or data[2] & 0x80:
            continue
        answered = True
        # Header with one answer whose owner name is a pointer to itself.
        s.sendto(struct.pack("!6H", 0, FLAGS, 0, 1, 0, 0) + b"\xc0\x0c" + struct.pack("!HHIH", 1, 1, 120, 4) + me, peer)
        good = DNSPointer(HTTP, 12, 1, 4500, "Good Box." + HTTP)
        cut = packet([good])[0]
        s.sendto(cut[:len(cut) - 5], peer)
        name = "Good Box." + HTTP
        for p in packet([good, DNSService(name, 33, 1, 120, 0, 0, 80, "goodbox.local."),
                         DNSText(name, 16, 1, 4500, b"\x0apath=/ui/x"), DNSAddress("goodbox.local.", 1, 1, 120, me)]):
            s.sendto(p, peer)
        for i in range(0, flood, 40):
            for p in packet([DNSPointer(HTTP, 12, 1, 4500, f"Flood {j}.{HTTP}") for j in range(i, min(flood, i + 40))]):
                s.sendto(p, peer)


if __name__ == "__main__":
    main()
