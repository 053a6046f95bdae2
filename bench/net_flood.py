#!/usr/bin/env python3
"""Catalog and interface under a connection flood, against the same without.

net_flood.py VARNEL LIBRARY [--seconds S]

Starts `VARNEL --serve` under `prlimit --nofile=1024:1024` with its own
XDG folders, turns the catalog on (LAN bind, with a password) over LIBRARY,
then measures, first quietly and then with the flood running beside:
  - feed latency: authenticated GET /opds/catalog, one at a time;
  - download throughput: the first volume file of the catalog, read whole;
  - interface command latency: POST /ipc/cpu_count on the loopback host.
The flood, all on 127.0.0.1 and renewed as the server drops them: 1,100
connections that send nothing, 200 that send a request line and then one
byte a second, 70 authenticated downloads that are never read, and 300
request-line connections to the loopback host. Prints one JSON object with
both runs, their ratios, the worst latencies and the program's threads and
resident memory. Stops by itself after the measured rounds.
"""
import base64
import json
import os
import re
import selectors
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

USER, PASSWORD = "reader", "flood-test"
AUTH = "Basic " + base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def request(port, method, path, headers=None, body=b"", timeout=10):
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=body or None, method=method)
    for k, v in (headers or {}).items():
        req.add_header(k, v)
    with urllib.request.urlopen(req, timeout=timeout) as r:
        return r.status, r.read()


class Flood:
    """Hostile connections, renewed when the server closes them."""

    def __init__(self, catalog, loopback, download_path):
        self.catalog, self.loopback, self.download_path = catalog, loopback, download_path
        self.stop = threading.Event()
        self.sel = selectors.DefaultSelector()
        self.kinds = {}
        self.thread = threading.Thread(target=self.run, daemon=True)

    def open(self, kind):
        port = self.loopback if kind == "loopback" else self.catalog
        s = socket.socket()
        s.setblocking(False)
        try:
            s.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        except OSError:
            s.close()
            return
        if kind == "download":
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.kinds[s] = [kind, 0]
        self.sel.register(s, selectors.EVENT_READ | selectors.EVENT_WRITE)

    def first_bytes(self, s, kind):
        try:
            if kind in ("slow", "loopback"):
                s.send(b"GET /opds HTTP/1.1\r\n" if kind == "slow" else b"GET / HTTP/1.1\r\n")
            elif kind == "download":
                s.send(f"GET {self.download_path} HTTP/1.1\r\nHost: x\r\nAuthorization: {AUTH}\r\n\r\n".encode())
        except OSError:
            pass

    def run(self):
        for kind, n in (("idle", 1100), ("slow", 200), ("download", 70), ("loopback", 300)):
            for _ in range(n):
                self.open(kind)
        last_drip = time.time()
        while not self.stop.is_set():
            for key, ev in self.sel.select(0.2):
                s = key.fileobj
                kind, state = self.kinds[s]
                if ev & selectors.EVENT_WRITE and state == 0:
                    self.kinds[s][1] = 1
                    self.sel.modify(s, selectors.EVENT_READ)
                    self.first_bytes(s, kind)
                    continue
                if ev & selectors.EVENT_READ:
                    if kind == "download":
                        # Never read: only notice that it was closed.
                        try:
                            if s.recv(1, socket.MSG_PEEK) != b"":
                                self.sel.unregister(s)
                                self.kinds[s][1] = 2
                                continue
                        except OSError:
                            pass
                    else:
                        try:
                            if s.recv(65536):
                                continue
                        except BlockingIOError:
                            continue
                        except OSError:
                            pass
                    self.renew(s, kind)
            if time.time() - last_drip > 1:
                last_drip = time.time()
                for s, (kind, state) in list(self.kinds.items()):
                    if kind == "slow" and state == 1:
                        try:
                            s.send(b"X")
                        except OSError:
                            self.renew(s, kind)
                # Downloads that stopped being watched: renew the closed ones.
                for s, (kind, state) in list(self.kinds.items()):
                    if kind == "download" and state == 2:
                        try:
                            s.send(b"")
                            alive = s.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) != b""
                        except BlockingIOError:
                            alive = True
                        except OSError:
                            alive = False
                        if not alive:
                            self.kinds.pop(s)
                            s.close()
                            self.open("download")
        for s in list(self.kinds):
            s.close()

    def renew(self, s, kind):
        try:
            self.sel.unregister(s)
        except (KeyError, ValueError):
            pass
        self.kinds.pop(s, None)
        s.close()
        self.open(kind)


def proc_stat(pid):
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(("Threads:", "VmRSS:")):
                k, v = line.split(":", 1)
                out[k] = v.strip()
    out["fds"] = len(os.listdir(f"/proc/{pid}/fd"))
    return out


def timed(f):
    t = time.time()
    try:
        status, _ = f()
    except Exception as e:  # a refused or dropped request counts as failed
        status = str(e)
    return time.time() - t, status


def measure(catalog, loopback, token, download_path, rounds, pid):
    feed, cmd, threads, failed = [], [], [], {"feed": [], "command": []}
    for _ in range(rounds):
        took, status = timed(lambda: request(catalog, "GET", "/opds/catalog", {"Authorization": AUTH}))
        feed.append(took)
        if status != 200:
            failed["feed"].append(status)
        took, status = timed(lambda: request(loopback, "POST", "/ipc/cpu_count",
                                             {"X-Varnel-Token": token, "Content-Type": "application/json"}, b"{}"))
        cmd.append(took)
        if status != 200:
            failed["command"].append(status)
        threads.append(int(proc_stat(pid)["Threads"]))
        time.sleep(0.1)
    t = time.time()
    _, body = request(catalog, "GET", download_path, {"Authorization": AUTH}, timeout=60)
    rate = len(body) / (time.time() - t) / 1e6
    feed.sort()
    cmd.sort()
    return {"feed_median_ms": round(feed[len(feed) // 2] * 1000, 1), "feed_worst_ms": round(feed[-1] * 1000, 1),
            "command_median_ms": round(cmd[len(cmd) // 2] * 1000, 1), "command_worst_ms": round(cmd[-1] * 1000, 1),
            "download_MBps": round(rate, 1), "threads_max": max(threads), "rounds": rounds,
            "failed_feeds": len(failed["feed"]), "failed_commands": len(failed["command"]),
            "first_failures": {k: v[:3] for k, v in failed.items()}, **proc_stat(pid)}


def main():
    varnel, library = sys.argv[1], os.path.abspath(sys.argv[2])
    seconds = float(sys.argv[sys.argv.index("--seconds") + 1]) if "--seconds" in sys.argv else 20
    home = tempfile.mkdtemp(prefix="varnel-flood-")
    env = dict(os.environ, XDG_CACHE_HOME=f"{home}/cache", XDG_DATA_HOME=f"{home}/data",
               XDG_CONFIG_HOME=f"{home}/config", HOME=home)
    p = subprocess.Popen(["prlimit", "--nofile=1024:1024", varnel, "--serve"], stdout=subprocess.PIPE, env=env,
                         text=True)
    try:
        url = p.stdout.readline().strip()
        m = re.match(r"http://127\.0\.0\.1:(\d+)/\?t=(\w+)", url)
        loopback, token = int(m.group(1)), m.group(2)
        catalog = free_port()
        args = {"roots": [library], "port": catalog, "username": USER, "password": PASSWORD, "bind": "lan"}
        status, body = request(loopback, "POST", "/ipc/opds_start",
                               {"X-Varnel-Token": token, "Content-Type": "application/json"},
                               json.dumps(args).encode())
        assert status == 200, body
        _, feed = request(catalog, "GET", "/opds/catalog", {"Authorization": AUTH})
        series = re.search(rb'href="(/opds/series/[^"]+)"', feed)
        _, listing = request(catalog, "GET", series.group(1).decode(), {"Authorization": AUTH})
        download = re.search(rb'href="(/opds/file/[^"]+)"', listing).group(1).decode().replace("&amp;", "&")
        rounds = max(5, int(seconds / 0.3))
        quiet = measure(catalog, loopback, token, download, rounds, p.pid)
        flood = Flood(catalog, loopback, download)
        flood.thread.start()
        time.sleep(3)
        loud = measure(catalog, loopback, token, download, rounds, p.pid)
        flood.stop.set()
        flood.thread.join()
        print(json.dumps({"quiet": quiet, "flood": loud,
                          "feed_ratio": round(loud["feed_median_ms"] / max(quiet["feed_median_ms"], 0.1), 2),
                          "download_ratio": round(quiet["download_MBps"] / max(loud["download_MBps"], 0.1), 2)},
                         indent=1))
    finally:
        p.terminate()
        p.wait(10)
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
