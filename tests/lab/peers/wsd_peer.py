"""A WS-Discovery responder: answers Probe messages with one ProbeMatch.

    wsd_peer.py ADDRESS camera|printer|many:N|flood:N LOG

A camera answers every Probe (as ONVIF cameras do) with its types, ONVIF
scopes and XAddrs; a printer answers only Probes without a type filter.
"many:N" stands in for a hall full of cameras: to each Probe without a type
filter it sends N camera replies, reply i naming the address 198.19.X.Y with
X = i // 250 and Y = i % 250 + 1 in its XAddrs and "Cam i" as its name.
"flood:N" is a noisy camera: to every Probe it sends N replies for itself
that differ only in the port of their XAddrs, a new port in every reply.
Every Probe received is logged to LOG as one JSON line: arrival time,
length, message id and types.
"""
import json
import re
import socket
import struct
import sys
import time

GROUP = "239.255.255.250"

CAMERA = dict(
    types="dn:NetworkVideoTransmitter tds:Device",
    scopes=" ".join([
        "onvif://www.onvif.org/type/video_encoder",
        "onvif://www.onvif.org/Profile/Streaming",
        "onvif://www.onvif.org/name/Front%20Door_Cam",
        "onvif://www.onvif.org/hardware/IPC-HDW2431T",
        "onvif://www.onvif.org/mfr/Acme_Vision",
        "onvif://www.onvif.org/location/country/Lab/Hall%201",
    ]),
    xaddrs="http://{addr}/onvif/device_service http://[fd00::30]/onvif/device_service",
    address="urn:uuid:5f5a1b1c-0000-4000-8000-00000000c0de",
    namespaces='xmlns:dn="http://www.onvif.org/ver10/network/wsdl" '
               'xmlns:tds="http://www.onvif.org/ver10/device/wsdl"',
)
PRINTER = dict(
    types="wsdp:Device wprt:PrintDeviceType",
    scopes="",
    xaddrs="http://{addr}:5357/6ad3c0de-0000-4000-8000-0000000000aa",
    address="urn:uuid:6ad3c0de-0000-4000-8000-0000000000aa",
    # A print device's reply does not mention ONVIF anywhere.
    namespaces='xmlns:wsdp="http://schemas.xmlsoap.org/ws/2006/02/devprof" '
               'xmlns:wprt="http://schemas.microsoft.com/windows/2006/08/wdp/print"',
)

REPLY = (
    '<?xml version="1.0" encoding="UTF-8"?>\n'
    '<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://www.w3.org/2003/05/soap-envelope" '
    'xmlns:wsa="http://schemas.xmlsoap.org/ws/2004/08/addressing" '
    'xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery" '
    '{namespaces}>\n'
    '<SOAP-ENV:Header>\n'
    '<wsa:MessageID>urn:uuid:{reply_id}</wsa:MessageID>\n'
    '<wsa:RelatesTo>{relates}</wsa:RelatesTo>\n'
    '<wsa:To>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</wsa:To>\n'
    '<wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches</wsa:Action>\n'
    '</SOAP-ENV:Header>\n'
    '<SOAP-ENV:Body>\n<d:ProbeMatches>\n<d:ProbeMatch>\n'
    '<wsa:EndpointReference><wsa:Address>{address}</wsa:Address></wsa:EndpointReference>\n'
    '<d:Types>{types}</d:Types>\n'
    '<d:Scopes>{scopes}</d:Scopes>\n'
    '<d:XAddrs>{xaddrs}</d:XAddrs>\n'
    '<d:MetadataVersion>1</d:MetadataVersion>\n'
    '</d:ProbeMatch>\n</d:ProbeMatches>\n</SOAP-ENV:Body>\n</SOAP-ENV:Envelope>\n'
)


def main():
    addr, role, log_path = sys.argv[1], sys.argv[2], sys.argv[3]
    many = int(role.split(":")[1]) if role.startswith("many:") else 0
    flood = int(role.split(":")[1]) if role.startswith("flood:") else 0
    me = CAMERA if role == "camera" else PRINTER
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("", 3702))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                 struct.pack("4s4s", socket.inet_aton(GROUP), socket.inet_aton(addr)))
    print("ready", flush=True)
    n = 0
    with open(log_path, "a") as log:
        while True:
            data, peer = s.recvfrom(65536)
            text = data.decode("utf-8", "replace")
            mid = re.search(r"<[^>]*MessageID>(.*?)</", text)
            types = re.search(r"<[^>]*:Types>(.*?)</", text)
            log.write(json.dumps({"t": time.time(), "len": len(data), "from": peer[0],
                                  "id": mid.group(1) if mid else None,
                                  "types": types.group(1) if types else None}) + "\n")
            log.flush()
            if "Probe" not in text or "ProbeMatch" in text:
                continue
            if role != "camera" and not flood and types:
                continue
            if many or flood:
                for i in range(many or flood):
                    n += 1
                    if many:  # camera i of the hall
                        scopes = f"onvif://www.onvif.org/name/Cam_{i}"
                        xaddrs = f"http://198.19.{i // 250}.{i % 250 + 1}/onvif/device_service"
                    else:  # the noisy camera itself, on a new port
                        scopes = "onvif://www.onvif.org/name/Noisy_Cam"
                        xaddrs = f"http://{addr}:{10000 + n % 50000}/onvif/device_service"
                    reply = REPLY.format(reply_id="00000000-0000-4000-8000-%012d" % n,
                                         relates=mid.group(1) if mid else "", address=CAMERA["address"],
                                         namespaces=CAMERA["namespaces"], types=CAMERA["types"],
                                         scopes=scopes, xaddrs=xaddrs)
                    s.sendto(reply.encode(), peer)
                    time.sleep(0.001)  # paced, so the scanner's receive buffer keeps up
                continue
            n += 1
            reply = REPLY.format(reply_id="00000000-0000-4000-8000-%012d" % n,
                                 relates=mid.group(1) if mid else "", address=me["address"], namespaces=me["namespaces"],
                                 types=me["types"], scopes=me["scopes"], xaddrs=me["xaddrs"].format(addr=addr))
            s.sendto(reply.encode(), peer)


if __name__ == "__main__":
    main()
