#!/usr/bin/env python3
"""The demo app's companion server, on 127.0.0.1 only.

http://127.0.0.1:8765  GET /cookies      the Cookie header the request carried
                       any  /hello       the request as JSON (method, path, headers, body)
                       GET /fingerprint  the SHA-1 and SHA-256 fingerprints of the HTTPS server's certificate
https://127.0.0.1:8766 any  /hello       the same, over TLS with a self-signed certificate made at start
"""
import hashlib
import http.server
import json
import os
import ssl
import subprocess
import sys
import tempfile
import threading

PORT = int(os.environ.get("VINDARA_DEMO_PORT", "8765"))
FINGERPRINTS = {}


class Handler(http.server.BaseHTTPRequestHandler):
    def answer(self, status, payload):
        body = json.dumps(payload, indent=2).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Access-Control-Allow-Origin", self.headers.get("Origin") or "*")
        self.send_header("Access-Control-Allow-Credentials", "true")
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        path = self.path.split("?")[0]
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        if path == "/cookies":
            self.answer(200, {"cookie": self.headers.get("Cookie")})
        elif path == "/hello":
            self.answer(200, {"method": self.command, "path": self.path,
                              "headers": dict(self.headers.items()), "body": body})
        elif path == "/fingerprint" and FINGERPRINTS:
            self.answer(200, FINGERPRINTS)
        else:
            self.answer(404, {"error": "not found"})

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = handle_any

    def log_message(self, fmt, *args):
        sys.stderr.write("demo-server: " + (fmt % args) + "\n")


def start_https(port):
    folder = tempfile.mkdtemp(prefix="vindara-demo-")
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    try:
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-keyout", key, "-out", cert, "-days", "30", "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
    except (OSError, subprocess.CalledProcessError) as error:
        sys.stderr.write("demo-server: no HTTPS server (openssl failed: %s)\n" % error)
        return
    der = ssl.PEM_cert_to_DER_cert(open(cert).read())
    FINGERPRINTS.update({"sha1": hashlib.sha1(der).hexdigest(), "sha256": hashlib.sha256(der).hexdigest(),
                         "url": "https://127.0.0.1:%d/hello" % port})
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()


if __name__ == "__main__":
    start_https(PORT + 1)
    http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler).serve_forever()
