"""The wire of the presence bench, run inside a lab namespace (as root):

    wire.py count IFACE     counts the frames IFACE sends until its standard
                            input closes, then prints one JSON line
    wire.py answer IFACE    answers address resolution for the addresses
                            named on its standard input (one a line), each
                            with a hardware address of its own (hardware()),
                            until killed

`count` sorts what leaves: datagrams to UDP port 9 (the discard port the
program's resolution sends to), ARP requests (broadcast, or unicast probes of
an entry the kernel re-checks), TCP connection requests (SYN without ACK: the
sweep's knocks and its web probes), and everything else; it keeps the
addresses each went to. `answer` prints "ready" once its socket is open, and so does
`count`.
"""
import json
import select
import socket
import struct
import sys

ETH_P_ALL = 0x0003
ETH_P_ARP = 0x0806
PACKET_OUTGOING = 4
SOL_PACKET = 263
PACKET_STATISTICS = 6


def hardware(addr):
    """The locally administered hardware address standing for an IPv4 address."""
    return bytes([0x02, 0x00]) + socket.inet_aton(addr)


def hardware_text(addr):
    return ":".join(f"{b:02x}" for b in hardware(addr))


def udp_port(frame):
    """The destination port of an IPv4 frame's UDP datagram."""
    at = 14 + (frame[14] & 15) * 4
    return struct.unpack("!H", frame[at + 2:at + 4])[0]


def tcp_flags(frame):
    at = 14 + (frame[14] & 15) * 4
    return frame[at + 13] if len(frame) > at + 13 else 0


def count(iface):
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
    s.bind((iface, 0))
    n = {"udp9": 0, "arp_broadcast": 0, "arp_unicast": 0, "syn": 0, "other": 0, "frames": 0, "bytes": 0}
    udp9, arp, syn = set(), set(), set()
    print("ready", flush=True)
    while True:
        ready, _, _ = select.select([s, sys.stdin], [], [])
        if sys.stdin in ready and not sys.stdin.readline():
            break
        if s not in ready:
            continue
        frame, where = s.recvfrom(65536)
        if where[2] != PACKET_OUTGOING:
            continue
        n["frames"] += 1
        n["bytes"] += len(frame)
        kind = struct.unpack("!H", frame[12:14])[0]
        if kind == ETH_P_ARP and len(frame) >= 42 and frame[20:22] == b"\x00\x01":
            n["arp_broadcast" if frame[0:6] == b"\xff" * 6 else "arp_unicast"] += 1
            arp.add(socket.inet_ntoa(frame[38:42]))
        elif kind == 0x0800 and len(frame) >= 34 and frame[23] == 17 and udp_port(frame) == 9:
            n["udp9"] += 1
            udp9.add(socket.inet_ntoa(frame[30:34]))
        elif kind == 0x0800 and len(frame) >= 34 and frame[23] == 6 and tcp_flags(frame) & 0x12 == 0x02:
            n["syn"] += 1
            syn.add(socket.inet_ntoa(frame[30:34]))
        else:
            n["other"] += 1
    received, dropped = struct.unpack("II", s.getsockopt(SOL_PACKET, PACKET_STATISTICS, 8))
    n["dropped"] = dropped
    n["udp9_to"] = sorted(udp9)
    n["arp_for"] = sorted(arp)
    n["syn_to"] = sorted(syn)
    print(json.dumps(n), flush=True)


def answer(iface):
    mine = {socket.inet_aton(line.strip()) for line in sys.stdin if line.strip()}
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ARP))
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
    s.bind((iface, 0))
    print("ready", flush=True)
    while True:
        frame = s.recv(65536)
        if len(frame) < 42 or frame[20:22] != b"\x00\x01" or frame[38:42] not in mine:
            continue
        asker_hw, asker_ip, target = frame[22:28], frame[28:32], frame[38:42]
        hw = bytes([0x02, 0x00]) + target
        reply = asker_hw + hw + struct.pack("!H", ETH_P_ARP) + struct.pack("!HHBBH", 1, 0x0800, 6, 4, 2) \
            + hw + target + asker_hw + asker_ip
        s.send(reply)


if __name__ == "__main__":
    {"count": count, "answer": answer}[sys.argv[1]](sys.argv[2])
