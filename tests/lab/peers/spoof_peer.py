"""A spoofing host: to every WS-Discovery Probe it answers with COUNT camera
replies, each sent from a forged source address of its own and naming that
address in its XAddrs, and to every SSDP M-SEARCH with COUNT answers, each
from a forged source address of its own (without a LOCATION, so nothing is
fetched), so that no per-sender quota applies.

    spoof_peer.py ADDRESS FIRST COUNT

The forged addresses run on from FIRST (dotted decimal), a new one for every
reply or answer. They leave through a raw socket with a hand-made IPv4
header.
"""
import os
import re
import select
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))  # -I leaves the script's folder out
from tap_peer import member  # noqa: E402

GROUP = "239.255.255.250"

REPLY = (
    '<?xml version="1.0" encoding="UTF-8"?>\n'
    '<e:Envelope xmlns:e="http://www.w3.org/2003/05/soap-envelope" '
    'xmlns:w="http://schemas.xmlsoap.org/ws/2004/08/addressing" '
    'xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery" '
    'xmlns:dn="http://www.onvif.org/ver10/network/wsdl">'
    '<e:Header><w:RelatesTo>{relates}</w:RelatesTo>'
    '<w:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches</w:Action></e:Header>'
    '<e:Body><d:ProbeMatches><d:ProbeMatch><d:Types>dn:NetworkVideoTransmitter</d:Types>'
    '<d:Scopes>onvif://www.onvif.org/name/Fake_{n}</d:Scopes>'
    '<d:XAddrs>http://{addr}/onvif/device_service</d:XAddrs>'
    '</d:ProbeMatch></d:ProbeMatches></e:Body></e:Envelope>'
)


def udp_from(src, dst, sport, dport, payload):
    """An IPv4 datagram from `src`; the kernel fills in length, id and header checksum."""
    udp = struct.pack("!HHHH", sport, dport, 8 + len(payload), 0) + payload  # checksum 0: none
    head = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 0, 0, 0, 64, socket.IPPROTO_UDP, 0,
                       socket.inet_aton(src), socket.inet_aton(dst))
    return head + udp


def main():
    addr, first, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    base = struct.unpack("!I", socket.inet_aton(first))[0]
    wsd, ssdp = member(GROUP, 3702, addr), member(GROUP, 1900, addr)
    raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
    print("ready", flush=True)
    n = 0
    while True:
        ready, _, _ = select.select([wsd, ssdp], [], [])
        for s in ready:
            data, peer = s.recvfrom(65536)
            text = data.decode("utf-8", "replace")
            if s is wsd and "Probe" in text and "ProbeMatch" not in text:
                mid = re.search(r"<[^>]*MessageID>(.*?)</", text)
                answer = lambda forged: REPLY.format(relates=mid.group(1) if mid else "", n=n, addr=forged)
            elif s is ssdp and text.startswith("M-SEARCH"):
                answer = lambda forged: "HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\nSERVER: Fake/1.0\r\n\r\n"
            else:
                continue
            for _ in range(count):
                forged = socket.inet_ntoa(struct.pack("!I", base + n))
                raw.sendto(udp_from(forged, peer[0], s.getsockname()[1], peer[1], answer(forged).encode()),
                           (peer[0], 0))
                n += 1
                if n % 4 == 0:
                    time.sleep(0.001)  # paced, so the scanner's receive buffer keeps up


if __name__ == "__main__":
    main()
