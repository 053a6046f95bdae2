#!/usr/bin/env python3
"""A scriptable OpenAI-compatible server on 127.0.0.1 for the tests.

Prints its port on the first line, then serves until standard input closes.
An optional argument names the port (to come back on the same one after a stop).
Control paths (never recorded):
  POST /_script   a JSON list of replies to queue: {"path": "/v1/models" (optional),
                  "match": "text the request body holds" (optional), "status": 200,
                  "body": "..." or any JSON value, "delay": seconds, "stall": true (never answers)}
  GET  /_requests the recorded requests: [{"method", "path", "body"}]
  GET  /_stats    {"max_chat_in_flight": n}
Without a queued reply: the model list holds "m1"; a chat answers "1. ok".
"""
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

lock = threading.Lock()
queue = []
requests = []
in_flight = 0
max_in_flight = 0


def take(path, body):
    with lock:
        for i, r in enumerate(queue):
            if r.get("path") in (None, path) and r.get("match", "") in body:
                return queue.pop(i)
    return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, content_type="application/json"):
        data = body if isinstance(body, bytes) else body.encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def read_body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n).decode("utf-8", "replace") if n else ""

    def serve(self, method):
        global in_flight, max_in_flight
        body = self.read_body()
        if self.path == "/_script":
            with lock:
                queue.extend(json.loads(body))
            return self.reply(200, "{}")
        if self.path == "/_requests":
            with lock:
                return self.reply(200, json.dumps(requests))
        if self.path == "/_stats":
            return self.reply(200, json.dumps({"max_chat_in_flight": max_in_flight}))
        chat = self.path.endswith("/chat/completions")
        with lock:
            requests.append({"method": method, "path": self.path, "body": body})
            if chat:
                in_flight += 1
                max_in_flight = max(max_in_flight, in_flight)
        try:
            r = take(self.path, body)
            if r is None:
                if chat:
                    r = {"body": {"choices": [{"message": {"content": "1. ok"}}]}}
                elif self.path.endswith("/models"):
                    r = {"body": {"data": [{"id": "m1"}]}}
                else:
                    r = {"status": 404, "body": {"error": "no such path"}}
            if r.get("stall"):
                time.sleep(3600)
            time.sleep(r.get("delay", 0))
            payload = r.get("body", "")
            if not isinstance(payload, str):
                payload = json.dumps(payload, ensure_ascii=False)
            # A chat ends before its answer goes out: the client may send the
            # next one as soon as it has read this answer.
            if chat:
                with lock:
                    in_flight -= 1
                chat = False
            self.reply(r.get("status", 200), payload, r.get("content_type", "application/json"))
        finally:
            if chat:
                with lock:
                    in_flight -= 1

    def do_GET(self):
        self.serve("GET")

    def do_POST(self):
        self.serve("POST")


server = ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1]) if len(sys.argv) > 1 else 0), Handler)
server.daemon_threads = True
threading.Thread(target=server.serve_forever, daemon=True).start()
print(server.server_address[1], flush=True)
sys.stdin.read()
