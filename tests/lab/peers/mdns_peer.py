"""Announces multicast DNS services with python3-zeroconf on one address.

    mdns_peer.py ADDRESS SPEC.json

SPEC: {"server": "studio-pc.local.", "services": [{"type": "_http._tcp.local.",
"name": "Studio Web", "port": 8080, "txt": {"path": "admin"}}, ...]}
Prints "ready" once every service is registered, then answers until killed.
"""
import json
import signal
import socket
import sys
import time

from zeroconf import IPVersion, ServiceInfo, Zeroconf


def main():
    address, spec_path = sys.argv[1], sys.argv[2]
    with open(spec_path) as f:
        spec = json.load(f)
    zc = Zeroconf(interfaces=[address], ip_version=IPVersion.V4Only)
    for s in spec["services"]:
        info = ServiceInfo(
            s["type"], s["name"] + "." + s["type"], port=s.get("port", 0),
            properties=s.get("txt", {}), server=spec["server"],
            addresses=[socket.inet_aton(address)])
        # The names are unique in the lab; skip the probing that would take seconds.
        zc.register_service(info, cooperating_responders=True)
    print("ready", flush=True)
    signal.signal(signal.SIGTERM, lambda *a: sys.exit(0))
    try:
        while True:
            time.sleep(3600)
    finally:
        zc.close()


if __name__ == "__main__":
    main()
