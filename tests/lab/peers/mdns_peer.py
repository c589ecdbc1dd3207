"""Announces multicast DNS services with python3-zeroconf on one address.

    mdns_peer.py ADDRESS SPEC.json

SPEC: {"server": "studio-pc.local.", "services": [{"type": "_http._tcp.local.",
"name": "Studio Web", "port": 8080, "txt": {"path": "admin"}}, ...],
"announce_every": 1.0}
Prints "ready" once every service is registered, then answers until killed.
With "announce_every" (seconds) it also announces its services again and
again, to the group from ADDRESS: a device whose answers to unicast questions
cannot reach the asker (no route back) is still heard by every listener on
its wire.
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
    infos = []
    for s in spec["services"]:
        info = ServiceInfo(
            s["type"], s["name"] + "." + s["type"], port=s.get("port", 0),
            properties=s.get("txt", {}), server=spec["server"],
            addresses=[socket.inet_aton(address)])
        # The names are unique in the lab; skip the probing that would take seconds.
        zc.register_service(info, cooperating_responders=True)
        infos.append(info)
    print("ready", flush=True)
    signal.signal(signal.SIGTERM, lambda *a: sys.exit(0))
    every = spec.get("announce_every")
    try:
        while True:
            if not every:
                time.sleep(3600)
                continue
            for info in infos:
                zc.update_service(info)  # three announcements, a quarter second apart
            time.sleep(every)
    finally:
        zc.close()


if __name__ == "__main__":
    main()
