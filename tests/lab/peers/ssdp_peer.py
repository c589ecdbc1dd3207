"""A scripted SSDP device: answers M-SEARCH from a JSON spec and serves its
description paths with chosen behaviour, logging every HTTP request.

    ssdp_peer.py ADDRESS SPEC.json LOG

SPEC: {"answers": [{"st": ..., "location": ..., "server": ...}, ...],
       "flood": N (optional: N extra answers with distinct ST values),
       "paths": {"/rootDesc.xml": {"status": 404, "body": "<root>..."},
                 "/big.xml": {"big": 10485760},
                 "/endless.xml": {"endless": true}}}
LOG gets one JSON line per HTTP request: {"t", "path", "event"} where event
is "start", "sent" or "closed" (the client went away).
"""
import json
import socket
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

GROUP = "239.255.255.250"


def main():
    addr, spec_path, log_path = sys.argv[1], sys.argv[2], sys.argv[3]
    with open(spec_path) as f:
        spec = json.load(f)
    log_lock = threading.Lock()

    def log(path, event):
        with log_lock, open(log_path, "a") as f:
            f.write(json.dumps({"t": time.time(), "path": path, "event": event}) + "\n")

    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *a):
            pass

        def do_GET(self):
            log(self.path, "start")
            p = spec["paths"].get(self.path)
            if p is None:
                self.send_error(404)
                return
            try:
                self.send_response(p.get("status", 200))
                self.send_header("Content-Type", "text/xml")
                if p.get("endless"):
                    self.end_headers()
                    self.wfile.write(b"<?xml version=\"1.0\"?><root><device><friendlyName>Endless</friendlyName>")
                    while True:  # a description that never ends
                        self.wfile.write(b"<x>" + b"." * 64 + b"</x>")
                        self.wfile.flush()
                        time.sleep(0.05)
                elif p.get("big"):
                    head = b"<?xml version=\"1.0\"?><root><device><friendlyName>Big</friendlyName><pad>"
                    self.send_header("Content-Length", str(p["big"]))
                    self.end_headers()
                    self.wfile.write(head)
                    left = p["big"] - len(head)
                    chunk = b"A" * 65536
                    while left > 0:
                        self.wfile.write(chunk[:left])
                        left -= min(left, len(chunk))
                else:
                    body = p["body"].encode()
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                log(self.path, "sent")
            except (BrokenPipeError, ConnectionResetError):
                log(self.path, "closed")

    http = ThreadingHTTPServer((addr, 8080), Handler)
    http.daemon_threads = True
    threading.Thread(target=http.serve_forever, daemon=True).start()

    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("", 1900))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                 struct.pack("4s4s", socket.inet_aton(GROUP), socket.inet_aton(addr)))
    out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    out.bind((addr, 0))
    print("ready", flush=True)
    while True:
        data, peer = s.recvfrom(65536)
        if not data.startswith(b"M-SEARCH"):
            continue
        for a in spec["answers"]:
            lines = ["HTTP/1.1 200 OK", "CACHE-CONTROL: max-age=1800", "EXT:"]
            if a.get("st") is not None:
                lines.append("ST: " + a["st"])
            if a.get("location"):
                lines.append("LOCATION: " + a["location"])
            if a.get("server"):
                lines.append("SERVER: " + a["server"])
            out.sendto(("\r\n".join(lines) + "\r\n\r\n").encode(), peer)
        for i in range(spec.get("flood", 0)):
            out.sendto(f"HTTP/1.1 200 OK\r\nST: urn:flood:{i}\r\n\r\n".encode(), peer)


if __name__ == "__main__":
    main()
