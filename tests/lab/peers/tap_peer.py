"""Listens to the discovery groups and logs every datagram it hears.

    tap_peer.py ADDRESS LOG

Members of 224.0.0.251:5353 (mDNS), 239.255.255.250:1900 (SSDP) and
239.255.255.250:3702 (WS-Discovery) on ADDRESS's interface; each datagram
becomes one JSON line in LOG: arrival time, port, sender and the payload in
hex. It never answers.
"""
import json
import select
import socket
import struct
import sys
import time


def member(group, port, addr):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("", port))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                 struct.pack("4s4s", socket.inet_aton(group), socket.inet_aton(addr)))
    return s


def main():
    addr, log_path = sys.argv[1], sys.argv[2]
    socks = {member("224.0.0.251", 5353, addr): 5353,
             member("239.255.255.250", 1900, addr): 1900,
             member("239.255.255.250", 3702, addr): 3702}
    print("ready", flush=True)
    with open(log_path, "a") as log:
        while True:
            ready, _, _ = select.select(list(socks), [], [])
            for s in ready:
                data, peer = s.recvfrom(65536)
                log.write(json.dumps({"t": time.time(), "port": socks[s], "from": peer[0],
                                      "hex": data.hex()}) + "\n")
                log.flush()


if __name__ == "__main__":
    main()
