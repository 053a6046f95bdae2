#!/usr/bin/env python3
"""Hostile LAN connections to the share ports of one device, renewed as the
device drops them, from many source addresses; run inside a node of
tests/share/ns_pair.sh by bench/share_flood.sh.

share_flood.py flood HOST PLAIN TLS SOURCES [KIND=N,...]   (until standard input closes)
share_flood.py offers HOST PLAIN N            (N offers of about 1.9 MB)

The flood, on the plain port: 1,100 connections that send nothing, 200
that send a request line and then one byte a second, and 70 offers whose
promised body never comes; on the TLS port: 300 that finish the handshake
and send nothing, and 100 that send a request line and then one byte a
second (KIND=N pairs change the counts). SOURCES is a comma-separated
list of the addresses to send from.
It prints "up" once every connection was opened, then how many it renewed
when it stops.
"""
import json
import resource
import selectors
import socket
import ssl
import sys
import threading
import time
import urllib.request

KINDS = (("idle", 1100), ("slow", 200), ("stalled", 70), ("tls-idle", 300), ("tls-slow", 100))


class Flood:
    def __init__(self, host, plain, tls, sources):
        self.host, self.plain, self.tls, self.sources = host, plain, tls, sources
        self.sel = selectors.DefaultSelector()
        self.conns = {}  # socket -> [kind, state]
        self.next_source = 0
        self.renewed = 0
        self.ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        self.ctx.check_hostname = False
        self.ctx.verify_mode = ssl.CERT_NONE
        self.stop = threading.Event()

    def open(self, kind):
        s = socket.socket()
        s.setblocking(False)
        s.bind((self.sources[self.next_source % len(self.sources)], 0))
        self.next_source += 1
        try:
            s.connect((self.host, self.tls if kind.startswith("tls") else self.plain))
        except BlockingIOError:
            pass
        except OSError:
            s.close()
            return
        self.conns[s] = [kind, "connecting"]
        self.sel.register(s, selectors.EVENT_WRITE)

    def renew(self, s):
        kind = self.conns.pop(s)[0]
        try:
            self.sel.unregister(s)
        except (KeyError, ValueError):
            pass
        s.close()
        self.renewed += 1
        self.open(kind)

    def start_talking(self, s, kind):
        if kind == "slow":
            s.send(b"GET /share/hello HTTP/1.1\r\n")
        elif kind == "stalled":
            s.send(b"POST /share/offer HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                   b"Content-Length: 100000\r\n\r\n{\"from\":")
        elif kind == "tls-slow":
            s.send(b"GET /share/hello HTTP/1.1\r\n")

    def step(self, s, events):
        kind, state = self.conns[s]
        try:
            if state == "connecting":
                if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR):
                    return self.renew(s)
                if kind.startswith("tls"):
                    t = self.ctx.wrap_socket(s, do_handshake_on_connect=False)
                    self.sel.unregister(s)
                    del self.conns[s]
                    self.conns[t] = [kind, "handshake"]
                    self.sel.register(t, selectors.EVENT_READ | selectors.EVENT_WRITE)
                    return
                self.start_talking(s, kind)
                self.conns[s][1] = "open"
                self.sel.modify(s, selectors.EVENT_READ)
            elif state == "handshake":
                try:
                    s.do_handshake()
                except (ssl.SSLWantReadError, ssl.SSLWantWriteError):
                    return
                self.start_talking(s, kind)
                self.conns[s][1] = "open"
                self.sel.modify(s, selectors.EVENT_READ)
            elif events & selectors.EVENT_READ:
                # Whatever the device says, it ends these connections.
                try:
                    data = s.recv(65536)
                except (ssl.SSLWantReadError, BlockingIOError):
                    return
                if not data:
                    self.renew(s)
        except OSError:
            self.renew(s)

    def drip(self):
        for s, (kind, state) in list(self.conns.items()):
            if kind in ("slow", "tls-slow") and state == "open":
                try:
                    s.send(b"X")
                except (ssl.SSLWantWriteError, BlockingIOError):
                    pass
                except OSError:
                    self.renew(s)

    def run(self, kinds):
        for kind, n in kinds:
            for _ in range(n):
                self.open(kind)
        # Every connection has been answered by the kernel or the device.
        until = time.time() + 10
        while time.time() < until and any(st in ("connecting", "handshake") for _, st in self.conns.values()):
            for key, events in self.sel.select(0.2):
                self.step(key.fileobj, events)
        print("up", flush=True)
        last = time.time()
        while not self.stop.is_set():
            for key, events in self.sel.select(0.2):
                if key.fileobj in self.conns:
                    self.step(key.fileobj, events)
            if time.time() - last >= 1:
                last = time.time()
                self.drip()
        print(json.dumps({"renewed": self.renewed, "open": len(self.conns)}), flush=True)


def flood(host, plain, tls, sources, counts=""):
    resource.setrlimit(resource.RLIMIT_NOFILE, (8192, 8192))
    kinds = dict(KINDS)
    for pair in filter(None, counts.split(",")):
        kind, n = pair.split("=")
        kinds[kind] = int(n)
    f = Flood(host, int(plain), int(tls), sources.split(","))
    t = threading.Thread(target=f.run, args=(kinds.items(),), daemon=True)
    t.start()
    sys.stdin.read()
    f.stop.set()
    t.join()


def offers(host, plain, n):
    """N offers from this address, each about 1.9 MB of JSON; prints the
    statuses counted."""
    item = {"series": "S" * 900, "kind": "volume", "name": "Vol.cbz", "size": 3}
    body = json.dumps({"from": {"id": "f100d00000000001", "name": "Flood", "platform": "linux",
                                "version": "0.11.0"},
                       "items": [item] * 2000}).encode()
    counts = {}
    for _ in range(int(n)):
        req = urllib.request.Request(f"http://{host}:{plain}/share/offer", data=body, method="POST",
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=10) as r:
                status = r.status
        except urllib.error.HTTPError as e:
            status = e.code
        counts[status] = counts.get(status, 0) + 1
    print(json.dumps({"body_bytes": len(body), "statuses": counts}))


if __name__ == "__main__":
    {"flood": flood, "offers": offers}[sys.argv[1]](*sys.argv[2:])
