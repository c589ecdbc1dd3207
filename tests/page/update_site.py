#!/usr/bin/env python3
"""The maker's update site for the page tests, on a lab address.

Serves GET /apps/scanner/latest.json over HTTPS on port 443 with the
certificate it is given, and takes orders on a plain HTTP control port
(same address) from the tests:
  PUT /mode      body "on" (serve with the trusted certificate), "untrusted"
                 (serve with a certificate no trusted authority signed) or
                 "off" (nothing listens on 443: connections are refused);
                 answered once the change is in place
  PUT /document  body: what latest.json answers from now on
  GET /log       one line per HTTPS request served: "PATH HOST"
  GET /ca.crl    the revocation list of the trusted certificate's authority
run.sh starts it in the lab namespace:
  update_site.py ADDRESS CONTROL_PORT CERT KEY UNTRUSTED_CERT UNTRUSTED_KEY DOCUMENT CRL
"""
import http.server
import ssl
import sys
import threading

address, control_port = sys.argv[1], int(sys.argv[2])
trusted = (sys.argv[3], sys.argv[4])
untrusted = (sys.argv[5], sys.argv[6])
with open(sys.argv[7], "rb") as f:
    document = f.read()
with open(sys.argv[8], "rb") as f:
    crl = f.read()
log = []
lock = threading.Lock()


class Site(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with lock:
            log.append(f"{self.path} {self.headers.get('Host', '')}")
            body = document
        if self.path.split("?", 1)[0] != "/apps/scanner/latest.json":
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class TLSServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, pair):
        super().__init__((address, 443), Site)
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(*pair)

    # The handshake happens on the request's own thread, so that a client
    # that stalls in it holds up no other.
    def get_request(self):
        conn, peer = self.socket.accept()
        return self.context.wrap_socket(conn, server_side=True, do_handshake_on_connect=False), peer

    def finish_request(self, request, client_address):
        try:
            request.do_handshake()
        except (ssl.SSLError, OSError):
            return
        super().finish_request(request, client_address)


serving = None


def switch(mode):
    global serving
    if serving:
        serving.shutdown()
        serving.server_close()
        serving = None
    if mode == "off":
        return
    serving = TLSServer(trusted if mode == "on" else untrusted)
    threading.Thread(target=serving.serve_forever, daemon=True).start()


class Control(http.server.BaseHTTPRequestHandler):
    def do_PUT(self):
        global document
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path == "/mode" and body.decode() in ("on", "off", "untrusted"):
            switch(body.decode())
        elif self.path == "/document":
            with lock:
                document = body
        else:
            self.send_error(400)
            return
        self.send_response(204)
        self.end_headers()

    def do_GET(self):
        if self.path == "/ca.crl":
            body = crl
        elif self.path == "/log":
            with lock:
                body = "".join(line + "\n" for line in log).encode()
        else:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


switch("on")
http.server.HTTPServer((address, control_port), Control).serve_forever()
