#!/usr/bin/env python3
"""A fake model registry and attachment server on 127.0.0.1 for the tests.

fake_registry.py ROOT: prints its port on the first line, then serves until
standard input closes. What it serves is read from ROOT at each request:
  records path   ROOT/records.body, with the status in ROOT/records.status
                 (default 200) and the Content-Type in ROOT/records.type
                 (default application/json); no body file: 503
  /<location>    ROOT/files/<location>, or 404; a location under "stall/"
                 sends its headers and 16 bytes, then nothing more; one
                 under "flood/N" sends N MiB of "x"
  /_requests     the recorded requests: [{"path", "agent"}]
"""
import json
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROOT = sys.argv[1]
RECORDS = "/v1/buckets/main/collections/translations-models-v2/records"
lock = threading.Lock()
seen = []
closing = threading.Event()


def read(name, default=None):
    try:
        with open(os.path.join(ROOT, name), "rb") as f:
            return f.read()
    except OSError:
        return default


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, content_type="application/octet-stream"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/_requests":
            with lock:
                body = json.dumps(seen).encode()
            return self.reply(200, body, "application/json")
        with lock:
            seen.append({"path": self.path, "agent": self.headers.get("User-Agent", "")})
        if self.path == RECORDS:
            body = read("records.body")
            if body is None:
                return self.reply(503, b"down")
            status = int(read("records.status", b"200"))
            kind = read("records.type", b"application/json").decode()
            return self.reply(status, body, kind)
        location = self.path.lstrip("/")
        if location.startswith("stall/"):
            self.send_response(200)
            self.send_header("Content-Length", "1000000")
            self.end_headers()
            self.wfile.write(b"x" * 16)
            self.wfile.flush()
            closing.wait(120)
            return
        if location.startswith("flood/"):
            mib = int(location.split("/")[1])
            self.send_response(200)
            self.send_header("Content-Length", str(mib << 20))
            self.end_headers()
            chunk = b"x" * (1 << 20)
            try:
                for _ in range(mib):
                    self.wfile.write(chunk)
            except OSError:
                pass
            return
        if ".." in location.split("/"):
            return self.reply(404, b"")
        body = read(os.path.join("files", location))
        if body is None:
            return self.reply(404, b"not here")
        self.reply(200, body)


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
sys.stdin.read()
closing.set()
server.shutdown()
