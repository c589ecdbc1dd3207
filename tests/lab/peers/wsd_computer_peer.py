"""A scripted Windows-like WS-Discovery host whose metadata may be hostile.

    wsd_computer_peer.py ADDRESS MODE LOG

Like a Windows computer with network discovery on, it answers only a Probe
whose Types text is exactly "wsdp:Device", with a ProbeMatch that carries
no XAddrs; it answers a Resolve for its endpoint with XAddrs
http://ADDRESS:5357/ENDPOINT-ID, and serves its metadata there to a POST.
MODE says how:
  good:NAME     a GetResponse naming the computer NAME (maker "Lab Maker",
                model "Lab Model")
  huge          a 10 MB GetResponse that names "HUGE" in its first bytes
  malformed     a GetResponse naming "MALFORMED" that is not well-formed
  slow          a good GetResponse naming "SLOW", 3.5 s after the request
  redirect      a 307 to another path (which would name "FOLLOWED"), with a
                GetResponse naming "REDIRECT" as its body
  elsewhere:IP  its ResolveMatch names http://IP:5357/... (another host)
LOG gets one JSON line per event: {"t", "event", ...} with event "probe"
(types), "resolve", "post" (path, content type, whether the body names the
endpoint), "sent" or "closed" (the client went away first).
"""
import json
import os
import re
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tap_peer import member  # noqa: E402

GROUP = "239.255.255.250"
ENVELOPE = (
    '<?xml version="1.0" encoding="utf-8"?>'
    '<soap:Envelope xmlns:soap="http://www.w3.org/2003/05/soap-envelope" '
    'xmlns:wsa="http://schemas.xmlsoap.org/ws/2004/08/addressing" '
    'xmlns:wsd="http://schemas.xmlsoap.org/ws/2005/04/discovery" '
    'xmlns:wsx="http://schemas.xmlsoap.org/ws/2004/09/mex" '
    'xmlns:wsdp="http://schemas.xmlsoap.org/ws/2006/02/devprof" '
    'xmlns:pub="http://schemas.microsoft.com/windows/pub/2005/07">'
    '<soap:Header><wsa:Action>{action}</wsa:Action><wsa:RelatesTo>{relates}</wsa:RelatesTo></soap:Header>'
    '<soap:Body>{body}</soap:Body></soap:Envelope>'
)
ACTIONS = "http://schemas.xmlsoap.org/ws/2005/04/discovery/"
EPR = "<wsa:EndpointReference><wsa:Address>{}</wsa:Address></wsa:EndpointReference>"
TYPES = "<wsd:Types>wsdp:Device pub:Computer</wsd:Types><wsd:MetadataVersion>1</wsd:MetadataVersion>"


def metadata(name, pad=""):
    body = ('<wsx:Metadata><wsx:MetadataSection><wsdp:ThisDevice><wsdp:FriendlyName>Friendly ' + name +
            '</wsdp:FriendlyName></wsdp:ThisDevice></wsx:MetadataSection><wsx:MetadataSection><wsdp:ThisModel>'
            '<wsdp:Manufacturer>Lab Maker</wsdp:Manufacturer><wsdp:ModelName>Lab Model</wsdp:ModelName>'
            '</wsdp:ThisModel></wsx:MetadataSection><wsx:MetadataSection><wsdp:Relationship><wsdp:Host>'
            '<pub:Computer>' + name + '/Workgroup:LAB</pub:Computer></wsdp:Host></wsdp:Relationship>'
            '</wsx:MetadataSection>' + pad + '</wsx:Metadata>')
    return ENVELOPE.format(action="http://schemas.xmlsoap.org/ws/2004/09/transfer/GetResponse", relates="",
                           body=body)


def main():
    addr, mode, log_path = sys.argv[1], sys.argv[2], sys.argv[3]
    endpoint_id = "7c0d0000-0000-4000-8000-%012d" % int(socket.inet_aton(addr).hex(), 16)
    endpoint = "urn:uuid:" + endpoint_id
    xaddr_host = mode.split(":", 1)[1] if mode.startswith("elsewhere:") else addr
    log_lock = threading.Lock()

    def log(event, **kw):
        with log_lock, open(log_path, "a") as f:
            f.write(json.dumps({"t": time.time(), "event": event, **kw}) + "\n")

    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *a):
            pass

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode("utf-8", "replace")
            log("post", path=self.path, ctype=self.headers.get("Content-Type"), names_endpoint=endpoint in body)
            try:
                self.answer()
                log("sent", path=self.path)
            except OSError:
                log("closed", path=self.path)

        def send(self, status, text, extra=()):
            data = text.encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/soap+xml")
            self.send_header("Content-Length", str(len(data)))
            for k, v in extra:
                self.send_header(k, v)
            self.end_headers()
            self.wfile.write(data)
            self.wfile.flush()

        def answer(self):
            if self.path == "/followed":
                self.send(200, metadata("FOLLOWED"))
            elif mode.startswith("good:"):
                self.send(200, metadata(mode[5:]))
            elif mode == "huge":
                self.send(200, metadata("HUGE", "<pad>" + "x" * (10 * 1024 * 1024) + "</pad>"))
            elif mode == "malformed":
                self.send(200, metadata("MALFORMED").replace("</wsx:Metadata>", "</wsx:Metadat>"))
            elif mode == "slow":
                time.sleep(3.5)
                self.send(200, metadata("SLOW"))
            elif mode == "redirect":
                self.send(307, metadata("REDIRECT"), [("Location", f"http://{addr}:5357/followed")])
            else:
                self.send(404, "")

    http = ThreadingHTTPServer((addr, 5357), Handler)
    threading.Thread(target=http.serve_forever, daemon=True).start()

    s = member(GROUP, 3702, addr)
    print("ready", flush=True)
    while True:
        data, peer = s.recvfrom(65536)
        text = data.decode("utf-8", "replace")
        mid = re.search(r"<[^>]*MessageID>(.*?)</", text)
        relates = mid.group(1) if mid else ""
        if "/Probe<" in text:
            types = re.search(r"<[^>]*:Types>(.*?)</", text)
            log("probe", types=types.group(1) if types else None)
            if types and types.group(1) == "wsdp:Device":
                body = "<wsd:ProbeMatches><wsd:ProbeMatch>" + EPR.format(endpoint) + TYPES + \
                       "</wsd:ProbeMatch></wsd:ProbeMatches>"
                s.sendto(ENVELOPE.format(action=ACTIONS + "ProbeMatches", relates=relates, body=body).encode(), peer)
        elif "/Resolve<" in text and endpoint in text:
            log("resolve")
            body = "<wsd:ResolveMatches><wsd:ResolveMatch>" + EPR.format(endpoint) + TYPES + \
                   f"<wsd:XAddrs>http://{xaddr_host}:5357/{endpoint_id}</wsd:XAddrs>" + \
                   "</wsd:ResolveMatch></wsd:ResolveMatches>"
            s.sendto(ENVELOPE.format(action=ACTIONS + "ResolveMatches", relates=relates, body=body).encode(), peer)


if __name__ == "__main__":
    main()
