#!/usr/bin/env python3
"""The demo app's companion server, on 127.0.0.1 only.

GET /cookies answers with the Cookie header the request carried, so the demo page can show which
cookies the web view sends.
"""
import http.server
import json
import os
import sys

PORT = int(os.environ.get("VINDARA_DEMO_PORT", "8765"))


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path.split("?")[0] != "/cookies":
            self.send_error(404)
            return
        body = json.dumps({"cookie": self.headers.get("Cookie")}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Access-Control-Allow-Origin", self.headers.get("Origin") or "*")
        self.send_header("Access-Control-Allow-Credentials", "true")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, fmt, *args):
        sys.stderr.write("demo-server: " + (fmt % args) + "\n")


if __name__ == "__main__":
    http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler).serve_forever()
