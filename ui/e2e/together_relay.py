#!/usr/bin/env python3
"""A stand-in Read Together relay on 127.0.0.1: rooms over one WebSocket
per reader (chat, positions, modes, the lobby, passwords, Up next, wants,
marks and peer signals), GET /rooms (public rooms, or ?code=), and GET /control?op=...
for tests: op=error&code=C[&message=M] (sent to the next hello),
op=replace (closes every socket with 4000), op=drop (drops every socket),
op=advance&code=R, op=timer&code=R&left=MS, op=echo is a bare WebSocket echo
at path /echo. Prints "READY <port>" when listening.
"""
import argparse
import asyncio
import http
import json
import random
import string
import time
from urllib.parse import parse_qs, urlparse

import websockets

rooms = {}
sockets = set()
pending_error = []
MAX_MEMBERS = 16


def rid(n=6):
    return "".join(random.choice(string.ascii_uppercase + string.digits) for _ in range(n))


class Room:
    def __init__(self, code, host_seat, password, lobby, public):
        self.code = code
        self.host = host_seat
        self.owner = host_seat
        self.password = password
        self.seats = {}  # seat key -> member dict
        self.conns = {}  # seat key -> websocket
        self.chat = []
        self.pos = None
        self.mode = "free"
        self.secs = 30
        self.layout = ""
        self.ready = []
        self.lobby = lobby
        self.public = public
        self.stream = False
        self.chat_on = True
        self.queue = []
        self.marks = {}
        self.next = None
        self.born = time.time()

    def members(self):
        return [dict(m, here=int((time.time() - m["since"]) * 1000)) for k, m in self.seats.items() if k in self.conns]

    def member_ids(self):
        return [m["id"] for m in self.members()]

    def view(self, seat):
        ms = self.members()
        return {"t": "room", "code": self.code, "you": self.seats[seat]["id"], "host": self.seats[self.host]["id"],
                "owner": self.seats[self.owner]["id"], "members": [{k: v for k, v in m.items() if k != "since"} for m in ms],
                "queue": self.queue, "suggestions": [], "chat": self.chat[-60:], "pos": self.pos, "mode": self.mode,
                "secs": self.secs, "layout": self.layout, "ready": self.ready, "away": [], "marks": self.marks,
                "chatOn": self.chat_on, "drawOn": True, "noChat": [], "noDraw": [], "public": self.public,
                "locked": bool(self.password), "stream": self.stream, "lobby": self.lobby, "next": self.next,
                "age": int((time.time() - self.born) * 1000)}

    async def cast(self, msg, but=None):
        text = json.dumps(msg)
        for k, ws in list(self.conns.items()):
            if k != but:
                try:
                    await ws.send(text)
                except websockets.ConnectionClosed:
                    pass

    async def cast_members(self):
        await self.cast({"t": "members", "host": self.seats[self.host]["id"],
                         "members": [{k: v for k, v in m.items() if k != "since"} for m in self.members()]})

    def seat_of(self, member_id):
        for k, m in self.seats.items():
            if m["id"] == member_id:
                return k
        return None


async def handler(ws, path=None):
    path = path or ws.path
    if path.startswith("/echo"):
        async for msg in ws:
            await ws.send(msg)
        return
    sockets.add(ws)
    room = None
    seat = None
    try:
        async for raw in ws:
            try:
                m = json.loads(raw)
            except ValueError:
                continue
            t = m.get("t")
            if t == "hello":
                if pending_error:
                    err = pending_error.pop(0)
                    await ws.send(json.dumps(dict(err, t="error")))
                    await ws.close()
                    return
                seat = m.get("key") or rid(10)
                code = m.get("code")
                if code:
                    room = rooms.get(code)
                    if not room:
                        await ws.send(json.dumps({"t": "error", "code": "notfound"}))
                        await ws.close()
                        return
                    if room.password and m.get("password") != room.password and seat not in room.seats:
                        await ws.send(json.dumps({"t": "error", "code": "badpassword" if m.get("password") else "password"}))
                        await ws.close()
                        return
                    if len(room.members()) >= MAX_MEMBERS and seat not in room.seats:
                        await ws.send(json.dumps({"t": "error", "code": "full"}))
                        await ws.close()
                        return
                else:
                    if not m.get("token"):
                        await ws.send(json.dumps({"t": "error", "code": "auth"}))
                        await ws.close()
                        return
                    code = rid()
                    room = Room(code, seat, m.get("password", ""), bool(m.get("lobby")), bool(m.get("public")))
                    rooms[code] = room
                if seat not in room.seats:
                    room.seats[seat] = {"id": rid(8).lower(), "name": m.get("name") or "Reader", "avatar": "", "since": time.time()}
                old = room.conns.get(seat)
                room.conns[seat] = ws
                if old is not None and old is not ws:
                    await old.close(4000)
                await ws.send(json.dumps(room.view(seat)))
                await room.cast_members()
                continue
            if not room:
                continue
            me = room.seats[seat]["id"]
            is_host = seat == room.host
            if t == "chat" and room.chat_on and str(m.get("text", "")).strip():
                msg = {"id": rid(10), "from": me, "name": room.seats[seat]["name"], "text": m["text"][:500], "page": m.get("page")}
                room.chat.append(msg)
                await room.cast(dict(msg, t="chat"))
            elif t == "pos" and is_host:
                room.pos = {k: m.get(k) for k in ("series", "chapter", "label", "page")}
                if room.lobby and not room.next:
                    room.next = {"series": room.pos["series"], "label": room.pos["label"]}
                    await room.cast(dict(room.next, t="next"))
                room.ready = []
                await room.cast(dict(room.pos, t="pos", by=me))
                await room.cast({"t": "ready", "ids": []})
            elif t == "mode" and is_host:
                room.mode = m.get("mode", "free")
                room.secs = m.get("secs", room.secs)
                await room.cast({"t": "mode", "mode": room.mode, "secs": room.secs})
            elif t == "layout" and is_host:
                room.layout = m.get("layout") or ""
                await room.cast({"t": "layout", "layout": room.layout})
            elif t == "lobby" and is_host:
                room.lobby = bool(m.get("on"))
                await room.cast({"t": "lobby", "on": room.lobby})
            elif t == "ready":
                room.ready = [x for x in room.ready if x != me] + ([me] if m.get("on") else [])
                await room.cast({"t": "ready", "ids": room.ready})
                if room.mode == "ready" and set(room.member_ids()) <= set(room.ready):
                    host_ws = room.conns.get(room.host)
                    if host_ws:
                        await host_ws.send(json.dumps({"t": "advance"}))
            elif t in ("chat_on", "stream", "public") and is_host:
                on = bool(m.get("on"))
                if t == "chat_on":
                    room.chat_on = on
                if t == "stream":
                    room.stream = on
                if t == "public":
                    room.public = on
                await room.cast({"t": t, "on": on})
            elif t == "password" and is_host:
                room.password = str(m.get("password") or "").strip()
                await room.cast({"t": "locked", "on": bool(room.password)})
            elif t == "want" and not is_host:
                host_ws = room.conns.get(room.host)
                if host_ws:
                    await host_ws.send(json.dumps({"t": "want", "from": me, "id": rid(8), "name": room.seats[seat]["name"],
                                                   "item": m.get("item"), "device": m.get("device")}))
            elif t == "want_reply" and is_host:
                to = room.seat_of(m.get("to"))
                if to and to in room.conns:
                    await room.conns[to].send(json.dumps({"t": "want_reply", "status": m.get("status"), "name": room.seats[seat]["name"]}))
            elif t in ("queue_add", "queue_remove", "queue_move") and is_host:
                if t == "queue_add":
                    room.queue.append(dict(m.get("item") or {}, id=rid(8)))
                elif t == "queue_remove":
                    room.queue = [q for q in room.queue if q["id"] != m.get("id")]
                else:
                    i = next((k for k, q in enumerate(room.queue) if q["id"] == m.get("id")), -1)
                    j = i + int(m.get("dir") or 0)
                    if i >= 0 and 0 <= j < len(room.queue):
                        room.queue[i], room.queue[j] = room.queue[j], room.queue[i]
                await room.cast({"t": "queue", "items": room.queue})
            elif t == "have":
                await room.cast({"t": "have", "id": me, "state": m.get("state"), "progress": m.get("progress")})
            elif t == "rtc":
                to = room.seat_of(m.get("to"))
                if to and to in room.conns:
                    await room.conns[to].send(json.dumps({"t": "rtc", "from": me, "sig": m.get("sig")}))
            elif t == "mark":
                key, shape = str(m.get("key")), dict(m.get("shape") or {}, by=me)
                room.marks[key] = [x for x in room.marks.get(key, []) if x.get("id") != shape.get("id")] + [shape]
                await room.cast({"t": "mark", "key": key, "shape": shape})
            elif t in ("unmark", "clear"):
                key = str(m.get("key"))
                keep = room.marks.get(key, [])
                if t == "unmark":
                    keep = [x for x in keep if not (x.get("id") == m.get("id") and x.get("by") == me)]
                else:
                    keep = [] if (m.get("all") and is_host) else [x for x in keep if x.get("by") != me]
                room.marks[key] = keep
                await room.cast({"t": "marks", "key": key, "shapes": keep})
            elif t == "ping":
                await room.cast({"t": "ping", "key": m.get("key"), "x": m.get("x"), "y": m.get("y"), "color": m.get("color")})
            elif t == "kick" and is_host:
                k = room.seat_of(m.get("id"))
                if k and k != room.owner and k in room.conns:
                    kws = room.conns.pop(k)
                    room.seats.pop(k, None)
                    await kws.send(json.dumps({"t": "error", "code": "kicked"}))
                    await kws.close()
                    await room.cast_members()
            elif t == "close" and is_host:
                for k, cws in list(room.conns.items()):
                    await cws.send(json.dumps({"t": "error", "code": "closed"}))
                    await cws.close()
                rooms.pop(room.code, None)
                return
    except websockets.ConnectionClosed:
        pass
    finally:
        sockets.discard(ws)
        if room and seat and room.conns.get(seat) is ws:
            del room.conns[seat]
            await room.cast_members()


def json_response(status, body):
    return (http.HTTPStatus(status), [("Content-Type", "application/json"), ("Access-Control-Allow-Origin", "*")], json.dumps(body).encode())


async def control(q):
    op = q.get("op", [""])[0]
    code = q.get("code", [""])[0]
    if op == "error":
        pending_error.append({"code": q.get("code", [""])[0], **({"message": q["message"][0]} if "message" in q else {})})
    elif op == "replace":
        for ws in list(sockets):
            await ws.close(4000)
    elif op == "drop":
        for ws in list(sockets):
            ws.transport.abort()
    elif op in ("advance", "timer") and code in rooms:
        r = rooms[code]
        if op == "advance":
            host_ws = r.conns.get(r.host)
            if host_ws:
                await host_ws.send(json.dumps({"t": "advance"}))
        else:
            await r.cast({"t": "timer", "left": int(q.get("left", ["0"])[0])})
    elif op == "rooms":
        return json_response(200, {"rooms": [{"code": c, "members": len(r.members())} for c, r in rooms.items()]})
    return json_response(200, {"ok": True})


async def process_request(path, headers):
    u = urlparse(path)
    q = parse_qs(u.query)
    if u.path == "/rooms" or u.path.endswith("/rooms"):
        if "code" in q:
            r = rooms.get(q["code"][0].strip().upper())
            if not r:
                return json_response(404, {"detail": "notfound"})
            return json_response(200, {"room": {"code": r.code, "series": (r.pos or {}).get("series", "")}})
        listed = [{"code": r.code, "series": (r.pos or {}).get("series", ""), "label": (r.pos or {}).get("label", ""),
                   "lobby": r.lobby, "host": {"name": r.seats[r.host]["name"], "avatar": ""}, "members": len(r.members())}
                  for r in rooms.values() if r.public]
        return json_response(200, {"rooms": listed})
    if u.path == "/control":
        return await control(q)
    return None


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    args = ap.parse_args()
    server = await websockets.serve(handler, "127.0.0.1", args.port, process_request=process_request, max_size=None)
    port = server.sockets[0].getsockname()[1]
    print(f"READY {port}", flush=True)
    await asyncio.Future()


if __name__ == "__main__":
    asyncio.run(main())
