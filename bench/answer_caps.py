#!/usr/bin/env python3
"""Resident memory of `varnel --serve` when a server answers without end.

answer_caps.py VARNEL [--gib G]

A stand-in on 127.0.0.1 answers a Suwayomi page, the update manifest and a
speech server's audio with G GiB each (1.5 by default), generated as it is
sent and never held, with no Content-Length, so only the program's own
count can stop it. For each answer a fresh `VARNEL --serve` (own XDG
folders, the origins on the stand-in through VARNEL_TEST_ORIGINS_PORT, so a
test build) is asked once for it: `suwayomi_image`, the updater's check,
`tts_speak`. Prints one JSON object per answer: the program's answer (it
should be the cap's refusal), how many bytes the stand-in sent, the
seconds it took, the resident memory when idle (VmHWM after one small
command) and its peak (VmHWM) after the answer, and the growth between.
Stops by itself: each call is bounded by a timeout.
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CHUNK = b"\0" * (1 << 20)
SENT = {}


def free_port():
    # Room for the fourteen consecutive origin ports a test build maps.
    for _ in range(50):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        s.close()
        if 1024 <= port <= 65500:
            return port
    raise SystemExit("no free port")


class Endless(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"  # the body ends when the connection does
    total = 0

    def log_message(self, *args):
        pass

    def answer(self, kind, content_type):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.end_headers()
        sent = 0
        try:
            if kind == "manifest":
                self.wfile.write(b'{"version":"9.0.0","notes":"')
            while sent < self.total:
                self.wfile.write(CHUNK)
                sent += len(CHUNK)
        except (BrokenPipeError, ConnectionResetError):
            pass
        SENT[kind] = sent

    def do_GET(self):
        if self.path.startswith("/updates/"):
            return self.answer("manifest", "application/json")
        return self.answer("page", "image/jpeg")

    def do_POST(self):
        return self.answer("speech", "audio/mpeg")


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def post(url, token, path, body, timeout):
    req = urllib.request.Request(url + path, data=json.dumps(body).encode(), method="POST",
                                 headers={"X-Varnel-Token": token, "Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=timeout) as r:
        return json.loads(r.read())


def run_one(exe, port, kind, work):
    env = dict(os.environ, VARNEL_TEST_ORIGINS_PORT=str(port), HOME=work,
               XDG_CACHE_HOME=f"{work}/cache", XDG_DATA_HOME=f"{work}/data", XDG_CONFIG_HOME=f"{work}/config")
    proc = subprocess.Popen([exe, "--serve"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
    try:
        line = proc.stdout.readline().strip()
        url, token = line.split("/?t=")
        post(url, token, "/ipc/cpu_count", {}, 30)
        idle = status_kib(proc.pid, "VmHWM")
        origin = f"http://127.0.0.1:{port}"
        started = time.monotonic()
        if kind == "page":
            out = post(url, token, "/ipc/suwayomi_image",
                       {"baseUrl": origin, "username": "", "password": "", "path": "/api/v1/manga/1/thumbnail"}, 600)
        elif kind == "manifest":
            out = post(url, token, "/plugin/updater/check", {}, 600)
        else:
            out = post(url, token, "/ipc/tts_speak",
                       {"url": origin + "/v1", "model": "kokoro", "voice": "af", "text": "Hello.", "speed": 1}, 600)
        seconds = time.monotonic() - started
        time.sleep(0.5)
        peak = status_kib(proc.pid, "VmHWM")
        rss = status_kib(proc.pid, "VmRSS")
        answer = out.get("err") or ("ok: " + json.dumps(out.get("ok"))[:80])
        return {"answer": kind, "program": answer, "stand_in_sent_mib": SENT.get(kind, 0) >> 20,
                "seconds": round(seconds, 2), "idle_hwm_mib": idle >> 10, "peak_hwm_mib": peak >> 10,
                "rss_after_mib": rss >> 10, "growth_mib": (peak - idle) >> 10}
    finally:
        proc.terminate()
        proc.wait(timeout=30)


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    exe = os.path.abspath(sys.argv[1])
    gib = float(sys.argv[sys.argv.index("--gib") + 1]) if "--gib" in sys.argv else 1.5
    Endless.total = int(gib * (1 << 30))
    port = free_port()
    server = ThreadingHTTPServer(("127.0.0.1", port), Endless)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(json.dumps({"load": open("/proc/loadavg").read().split()[:3], "body_gib": gib}))
    try:
        for kind in ("page", "manifest", "speech"):
            work = tempfile.mkdtemp(prefix="varnel-caps-")
            try:
                print(json.dumps(run_one(exe, port, kind, work)), flush=True)
            finally:
                shutil.rmtree(work, ignore_errors=True)
    finally:
        server.shutdown()


if __name__ == "__main__":
    main()
