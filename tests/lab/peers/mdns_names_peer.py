"""A multicast DNS responder that gives itself any names, control characters
included (which a well-behaved responder library refuses). To every query it
hears from the scanner it answers, by unicast to the query's source port, one
service: PTR, SRV, TXT and the host name's A record.

    mdns_names_peer.py ADDRESS SPEC.json

SPEC: {"instance": "any text", "host": "any text"}; the service is
"<instance>._http._tcp.local." on port 80, its host "<host>.local.".
Prints "ready" once it listens, then answers until killed.
"""
import json
import os
import socket
import sys

from zeroconf import DNSAddress, DNSOutgoing, DNSPointer, DNSService, DNSText

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))  # run with -I: no script folder on the path
from mdns_hostile_peer import FLAGS, HTTP, listen  # noqa: E402


def answers(spec, me):
    name = spec["instance"] + "." + HTTP
    host = spec["host"] + ".local."
    out = DNSOutgoing(FLAGS, multicast=False)
    for r in (DNSPointer(HTTP, 12, 1, 4500, name), DNSService(name, 33, 1, 120, 0, 0, 80, host),
              DNSText(name, 16, 1, 4500, b"\x06path=/"), DNSAddress(host, 1, 1, 120, me)):
        out.add_answer_at_time(r, 0)
    return out.packets()


def main():
    addr = sys.argv[1]
    with open(sys.argv[2]) as f:
        spec = json.load(f)
    me = socket.inet_aton(addr)
    s = listen(me)
    reply = answers(spec, me)
    print("ready", flush=True)
    while True:
        data, peer = s.recvfrom(9000)
        if peer[1] == 5353 or len(data) < 12 or data[2] & 0x80:
            continue
        for p in reply:
            s.sendto(p, peer)


if __name__ == "__main__":
    main()
