#!/usr/bin/env python3
"""A stand-in for the relay service, on 127.0.0.1 only.

A TLS WebSocket server (certificate and key given on the command line)
takes the agent's connections and records every frame it receives; a
plain control port takes one JSON command per line and answers one JSON
line. Prints "READY <websocket port> <control port>" when listening.

Commands: {"op":"info"}, {"op":"frames"} (takes what arrived),
{"op":"send","frame":{...}} or {"op":"send","text":"..."},
{"op":"send","fragments":["...", ...]} (one text message in fragments),
{"op":"ping"} (answers whether the agent's pong came back),
{"op":"close"} (a WebSocket closing handshake),
{"op":"drop"} (closes the agent's connection), and
{"op":"set","count_only":bool,"rate":bytes_per_second}: in count-only mode
binary frames are counted, not kept; a rate makes the relay read that slowly.
"""
import argparse
import asyncio
import base64
import json
import os
import ssl
import time

import websockets
import websockets.legacy.framing

try:
    import numpy

    def apply_mask(data, mask):
        # Debian ships websockets without its compiled unmasking; numpy
        # keeps the relay from being the slow end of the benchmark.
        out = numpy.frombuffer(data, dtype=numpy.uint8).copy()
        whole = len(out) // 4 * 4
        out[:whole].view(numpy.uint32).__ixor__(numpy.frombuffer(mask, dtype=numpy.uint32)[0])
        for i in range(whole, len(out)):
            out[i] ^= mask[i % 4]
        return out.tobytes()

    websockets.legacy.framing.apply_mask = apply_mask
except ImportError:
    pass


class Relay:
    def __init__(self):
        self.ws = None
        self.frames = []
        self.paths = []
        self.connections = 0
        self.active = 0
        self.count_only = False
        self.rate = 0
        self.binary_bytes = 0
        self.last_binary = 0.0

    async def handler(self, ws, path=None):
        self.connections += 1
        self.active += 1
        self.paths.append(ws.path)
        self.ws = ws
        try:
            async for msg in ws:
                if isinstance(msg, bytes):
                    self.binary_bytes += len(msg) - 16
                    self.last_binary = time.monotonic()
                    if not self.count_only:
                        self.frames.append({"bin": msg[:16].decode("latin-1"),
                                            "data": base64.b64encode(msg[16:]).decode()})
                    if self.rate:
                        await asyncio.sleep(len(msg) / self.rate)
                else:
                    try:
                        frame = json.loads(msg)
                    except ValueError:
                        frame = {}
                    self.frames.append({"text": msg, "frame": frame})
        except websockets.ConnectionClosed:
            pass
        finally:
            self.active -= 1
            if self.ws is ws:
                self.ws = None

    async def command(self, cmd):
        op = cmd.get("op")
        if op == "info":
            return {"connections": self.connections, "active": self.active, "paths": self.paths, "open": self.ws is not None,
                    "binary_bytes": self.binary_bytes, "last_binary": self.last_binary, "now": time.monotonic()}
        if op == "frames":
            out, self.frames = self.frames, []
            return {"frames": out}
        if op == "send":
            if self.ws is None:
                return {"ok": False}
            if "fragments" in cmd:
                await self.ws.send(iter(cmd["fragments"]))
            else:
                await self.ws.send(cmd["text"] if "text" in cmd else json.dumps(cmd["frame"]))
            return {"ok": True}
        if op == "ping":
            if self.ws is None:
                return {"pong": False}
            try:
                await asyncio.wait_for(await self.ws.ping(b"are you there"), 3)
                return {"pong": True}
            except (asyncio.TimeoutError, websockets.ConnectionClosed):
                return {"pong": False}
        if op == "close":
            ws = self.ws
            if ws is not None:
                await asyncio.wait_for(ws.close(), 3)
            return {"ok": True, "code": None if ws is None else ws.close_code}
        if op == "drop":
            if self.ws is not None:
                self.ws.transport.abort()
            return {"ok": True}
        if op == "set":
            self.count_only = bool(cmd.get("count_only", self.count_only))
            self.rate = int(cmd.get("rate", self.rate))
            self.binary_bytes = 0
            return {"ok": True}
        return {"error": "unknown op"}

    async def control(self, reader, writer):
        while True:
            line = await reader.readline()
            if not line:
                break
            try:
                answer = await self.command(json.loads(line))
            except Exception as e:  # the test reads the failure
                answer = {"error": str(e)}
            writer.write((json.dumps(answer) + "\n").encode())
            await writer.drain()
        writer.close()


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--queue", type=int, default=4)
    args = ap.parse_args()
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    relay = Relay()
    server = await websockets.serve(relay.handler, "127.0.0.1", 0, ssl=ctx, max_size=None,
                                    max_queue=args.queue, compression=None, read_limit=1 << 22)
    control = await asyncio.start_server(relay.control, "127.0.0.1", 0)
    ws_port = server.sockets[0].getsockname()[1]
    ctl_port = control.sockets[0].getsockname()[1]
    print(f"READY {ws_port} {ctl_port}", flush=True)
    # Ends with the test that started it, however that ended.
    parent = os.getppid()
    while os.getppid() == parent:
        await asyncio.sleep(0.5)


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
