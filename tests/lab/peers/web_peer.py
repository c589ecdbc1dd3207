"""A small web server for lab hosts, run with /usr/bin/python3 -I.

    web_peer.py CONFIG_JSON

CONFIG_JSON: {"addr": "198.18.4.10", "port": 80, "server": "LabWeb/1.0",
              "tls": ["cert.pem", "key.pem"] or null,
              "pages": {"/": {"status": 200, "title": "...", "body": "...",
                              "location": "...", "gzip": true, "delay": 1.0}}}
A page's body is "body" when given, else a small HTML page around "title".
"delay" holds the answer back for that many seconds.
"gzip" compresses the body when the client asks for it; a client that does not
ask gets a page titled "uncompressed" instead. Unknown paths get 404. With
"log", each request's path is appended to that file, one line each.
"""
import gzip
import http.server
import json
import socketserver
import ssl
import sys
import time

cfg = json.loads(sys.argv[1])


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = cfg.get("server", "")
    sys_version = ""

    def version_string(self):
        return self.server_version

    def log_message(self, *args):
        pass

    def do_GET(self):
        if cfg.get("log"):
            with open(cfg["log"], "a") as f:
                f.write(self.path + "\n")
        page = cfg["pages"].get(self.path)
        if page is None:
            page = {"status": 404, "title": "Not here"}
        time.sleep(page.get("delay", 0))
        body = page.get("body")
        if body is None:
            body = "<!doctype html><html><head><title>%s</title></head><body>lab</body></html>" % page.get("title", "")
        data = body.encode("utf-8", "surrogateescape")
        self.send_response_only(page.get("status", 200))
        if self.server_version:
            self.send_header("Server", self.server_version)
        if page.get("location"):
            self.send_header("Location", page["location"])
        if page.get("gzip"):
            if "gzip" in self.headers.get("Accept-Encoding", ""):
                data = gzip.compress(data)
                self.send_header("Content-Encoding", "gzip")
            else:
                data = b"<title>uncompressed</title>"
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # scanners connect and go away; that is not worth a trace


srv = Server((cfg["addr"], cfg["port"]), Handler)
if cfg.get("tls"):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cfg["tls"][0], cfg["tls"][1])
    srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
print("ready", flush=True)
srv.serve_forever()
