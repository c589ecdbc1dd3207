"""Answers address resolution for an address it does not hold, late: a second
device that claims an address another one already answers for.

    arp_late_peer.py IFACE ADDRESS MIN_DELAY MAX_DELAY LOG

Every ARP request for ADDRESS seen on IFACE gets a reply with IFACE's own
hardware address after a random delay between MIN_DELAY and MAX_DELAY
seconds (the kernel takes a second answer only once its lock time, one
second, has passed since the entry's last update). Each reply is logged as
one JSON line {"t", "to"} to LOG. Prints "ready" once it listens; needs
root (a raw packet socket). The interface needs no address.
"""
import json
import random
import signal
import socket
import struct
import sys
import threading
import time

ETH_P_ARP = 0x0806


def hw_address(iface):
    with open(f"/sys/class/net/{iface}/address") as f:
        return bytes.fromhex(f.read().strip().replace(":", ""))


def reply_frame(own_mac, claimed, asker_mac, asker_ip):
    eth = asker_mac + own_mac + struct.pack("!H", ETH_P_ARP)
    arp = struct.pack("!HHBBH", 1, 0x0800, 6, 4, 2) + own_mac + claimed + asker_mac + asker_ip
    return eth + arp


def parse_request(frame):
    """(asker's hardware address, asker's address, asked address) of an ARP
    request over Ethernet, or None."""
    if len(frame) < 42 or frame[12:14] != b"\x08\x06":
        return None
    htype, ptype, hlen, plen, op = struct.unpack("!HHBBH", frame[14:22])
    if (htype, ptype, hlen, plen, op) != (1, 0x0800, 6, 4, 1):
        return None
    return frame[22:28], frame[28:32], frame[38:42]


def main():
    iface, address = sys.argv[1], sys.argv[2]
    lo, hi = float(sys.argv[3]), float(sys.argv[4])
    log_path = sys.argv[5]
    claimed = socket.inet_aton(address)
    own_mac = hw_address(iface)
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ARP))
    s.bind((iface, ETH_P_ARP))
    lock = threading.Lock()

    def answer(asker_mac, asker_ip):
        with lock:
            s.send(reply_frame(own_mac, claimed, asker_mac, asker_ip))
            with open(log_path, "a") as f:
                f.write(json.dumps({"t": time.time(), "to": socket.inet_ntoa(asker_ip)}) + "\n")

    signal.signal(signal.SIGTERM, lambda *a: sys.exit(0))
    print("ready", flush=True)
    while True:
        frame, meta = s.recvfrom(2048)
        if meta[2] == socket.PACKET_OUTGOING:
            continue
        req = parse_request(frame)
        if req is None or req[2] != claimed or req[1] in (claimed, bytes(4)):
            continue
        t = threading.Timer(random.uniform(lo, hi), answer, req[:2])
        t.daemon = True
        t.start()


if __name__ == "__main__":
    main()
