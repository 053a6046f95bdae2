// The Read Together session: one relay socket, the local mirror of the room,
// following the host and the reader's own actions. Framework-free; the
// reader's hook feeds it inputs and re-renders on `subscribe`.
import { normalizeTitle } from "../catalog";
import { cleanCode, errorText, mapChapter, newSeatKey, randomId, type ChapterRef } from "./text";

export interface TogetherPos {
  series: string;
  chapter: number;
  label: string;
  page: number;
  by?: string;
}

export interface Member {
  id: string;
  name: string;
  avatar?: string;
  user?: string;
  since: number;
  have?: { state: string; progress?: number };
}

export interface ChatMessage {
  id: string;
  from: string;
  name: string;
  text: string;
  page?: number | null;
  system?: boolean;
}

export interface QueueItem {
  id: string;
  series: string;
  volume?: number;
  chapter?: number;
  label: string;
}

export interface Suggestion extends QueueItem {
  by: string;
  name: string;
  votes: string[];
}

export interface Shape {
  id: string;
  kind: string;
  color: string;
  pts: [number, number][];
  text?: string;
  by: string;
  span?: number;
}

export interface Want {
  from: string;
  id: string;
  name: string;
  item: { series: string; label: string; chapter: number };
  device: string;
}

export interface Room {
  code: string;
  you: string;
  host: string;
  members: Member[];
  owner: string | null;
  queue: QueueItem[];
  suggestions: Suggestion[];
  mode: "free" | "ready" | "timed";
  secs: number;
  layout: "" | "single" | "double";
  ready: string[];
  away: string[];
  deadline: number | null;
  marks: Record<string, Shape[]>;
  chatOn: boolean;
  drawOn: boolean;
  noChat: string[];
  noDraw: string[];
  public: boolean;
  locked: boolean;
  stream: boolean;
  lobby: boolean;
  next: { series: string; label: string } | null;
  startedAt: number;
}

export interface TogetherSeat {
  code: string;
  key: string;
  password: string;
  at: number;
}

export interface SocketLike {
  readyState: number;
  send(data: string): void;
  close(code?: number): void;
  onopen: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  onclose: ((ev: { code: number }) => void) | null;
  onerror?: ((ev: unknown) => void) | null;
}

export interface SeatStore {
  read(): Promise<string | null>;
  write(value: string): Promise<unknown>;
  remove(): Promise<unknown>;
}

export interface SessionDeps {
  relayUrl: () => Promise<string>;
  // Whether the account token may go to this address.
  tokenAllowed: (url: string) => Promise<boolean>;
  token: () => Promise<string>;
  socket: (url: string) => SocketLike;
  seats: SeatStore;
}

export interface SessionInputs {
  position: TogetherPos;
  chapters: ChapterRef[];
  goTo: (chapter: number, page: number) => void;
  next: () => void;
  open: (series: string, volume?: number, chapter?: number) => Promise<boolean> | boolean;
  identity: string;
  // What the library and the downloads hold of a target.
  haveOf?: (target: HaveTarget) => Have;
  // A message, or nothing once a download is on its way.
  getVolume?: (target: HaveTarget) => Promise<string | void> | string | void;
  // This device's share id (Share switched on when needed), or nothing.
  shareId?: () => Promise<string | null | undefined>;
  // Sends a wanted volume over Share: "sending", "missing" or "unreachable".
  sendWant?: (want: Want) => Promise<string>;
  // Grows whenever a download finishes.
  retry?: number;
}

export interface Have {
  state: string;
  progress?: number;
}

export interface HaveTarget {
  series: string;
  label: string;
}

export type Status = "idle" | "connecting" | "live";

export interface Ping {
  key: string;
  x: number;
  y: number;
  color: string;
  at: number;
}

export interface SessionState {
  status: Status;
  error: string;
  room: Room | null;
  chat: ChatMessage[];
  hostPos: TogetherPos | null;
  following: boolean;
  missing: string;
  chatSlow: boolean;
  needPassword: string;
  wants: Want[];
  want: { status: string; label: string; name: string } | null;
  // The want the host is answering (its id).
  answering: string;
  have: Have | null;
  // The download request: empty, "busy" or a message.
  getting: string;
  saved: TogetherSeat | null;
  pings: Ping[];
  // Own marks sent and not yet echoed by the relay, drawn meanwhile.
  pendingMarks: { key: string; shape: Shape }[];
}

const CHAT_LIMIT = 60;
const SEAT_LIFE = 24 * 3600 * 1000;
const MAX_RECONNECTS = 8;
const OPEN = 1;
// An own mark the relay has not echoed by then was not taken.
const MARK_ECHO_MS = 5000;

export const reconnectDelay = (n: number): number => Math.min(8000, 500 * 2 ** n);

const ids = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
const list = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

export function parseSeat(raw: string | null, now = Date.now()): TogetherSeat | null {
  if (!raw) return null;
  try {
    const s = JSON.parse(raw) as Partial<TogetherSeat>;
    if (typeof s.code !== "string" || !s.code || typeof s.key !== "string" || !s.key || typeof s.at !== "number") return null;
    if (now - s.at > SEAT_LIFE) return null;
    return { code: s.code, key: s.key, password: typeof s.password === "string" ? s.password : "", at: s.at };
  } catch {
    return null;
  }
}

function members(raw: unknown, now: number): Member[] {
  return list<Record<string, unknown>>(raw).map((m) => ({
    id: String(m.id ?? ""),
    name: String(m.name ?? ""),
    avatar: typeof m.avatar === "string" ? m.avatar : "",
    user: typeof m.user === "string" ? m.user : undefined,
    since: now - (typeof m.here === "number" ? m.here : 0),
    have: m.have as Member["have"],
  }));
}

export class TogetherSession {
  state: SessionState = {
    status: "idle",
    error: "",
    room: null,
    chat: [],
    hostPos: null,
    following: true,
    missing: "",
    chatSlow: false,
    needPassword: "",
    wants: [],
    want: null,
    answering: "",
    have: null,
    getting: "",
    saved: null,
    pings: [],
    pendingMarks: [],
  };
  private listeners = new Set<() => void>();
  private rtcListeners = new Set<(from: string, sig: Record<string, unknown>) => void>();
  private ws: SocketLike | null = null;
  private target = "";
  private tries = 0;
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  private posTimer: ReturnType<typeof setTimeout> | null = null;
  private slowTimer: ReturnType<typeof setTimeout> | null = null;
  private leftTimers = new Map<string, ReturnType<typeof setTimeout>>();
  private seatKey = "";
  private password = "";
  private joiningCode = "";
  private hello: { lobby: boolean; public: boolean } = { lobby: false, public: false };
  private followTarget: { chapter: number; page: number } | null = null;
  private pendingOpen: TogetherPos | null = null;
  private lastHave = "";
  // Ids of own marks undone here, hidden before the relay says so.
  private undoneMarks = new Set<string>();
  private markTimers = new Map<string, ReturnType<typeof setTimeout>>();
  private lastPosSent = "";
  private pendingPos = "";
  private inputs: SessionInputs | null = null;
  pageKey = "";

  constructor(private deps: SessionDeps) {
    void deps.seats.read().then((raw) => this.set({ saved: parseSeat(raw) }));
  }

  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  private set(patch: Partial<SessionState>): void {
    // the request for the host's copy ends once the volume is here
    if (patch.missing === "" && this.state.want && patch.want === undefined) patch = { ...patch, want: null };
    this.state = { ...this.state, ...patch };
    for (const fn of this.listeners) fn();
  }

  private setRoom(patch: Partial<Room>): void {
    if (this.state.room) this.set({ room: { ...this.state.room, ...patch } });
  }

  get live(): boolean {
    return this.state.status === "live" && !!this.state.room;
  }

  get isHost(): boolean {
    const r = this.state.room;
    return !!r && r.host === r.you;
  }

  send(msg: Record<string, unknown>): void {
    if (this.ws && this.ws.readyState === OPEN) this.ws.send(JSON.stringify(msg));
  }

  // --- connecting ---

  private async connect(code: string, creating: boolean, password: string, key?: string): Promise<void> {
    this.cancelReconnect();
    const saved = parseSeat(await this.deps.seats.read().catch(() => null));
    this.seatKey = key ?? (creating || !saved || saved.code !== code ? newSeatKey() : saved.key);
    this.password = password || (saved && saved.code === code ? saved.password : "");
    this.joiningCode = code;
    this.closeSocket();
    this.set({ status: "connecting", error: "" });
    const token = await this.deps.token().catch(() => "");
    const url = await this.deps.relayUrl();
    let ws: SocketLike;
    try {
      ws = this.deps.socket(url);
    } catch {
      this.set({ status: "idle", error: errorText("network") });
      return;
    }
    this.ws = ws;
    const mayToken = token ? await this.deps.tokenAllowed(url).catch(() => false) : false;
    ws.onopen = () => {
      const hello: Record<string, unknown> = { t: "hello", key: this.seatKey, name: this.inputs?.identity || "Reader" };
      if (code) hello.code = code;
      if (token && mayToken) hello.token = token;
      if (this.password) hello.password = this.password;
      if (creating && this.hello.lobby) hello.lobby = true;
      if (creating && this.hello.public) hello.public = true;
      ws.send(JSON.stringify(hello));
    };
    ws.onmessage = (ev) => {
      if (ws === this.ws) this.onMessage(ev.data);
    };
    ws.onclose = (ev) => this.onClose(ws, ev.code);
  }

  private closeSocket(): void {
    const ws = this.ws;
    this.ws = null;
    if (ws) {
      ws.onmessage = null;
      try {
        ws.close();
      } catch {
        // already gone
      }
    }
  }

  private cancelReconnect(): void {
    if (this.reconnectTimer) clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
  }

  private onClose(ws: SocketLike, code: number): void {
    if (ws !== this.ws) return;
    this.ws = null;
    if (code === 4000) {
      this.target = "";
      this.set({ status: "idle", room: null, error: errorText("replaced") });
      return;
    }
    if (!this.target) {
      this.set({ status: "idle", room: null });
      return;
    }
    if (this.tries >= MAX_RECONNECTS) {
      this.target = "";
      this.set({ status: "idle", room: null, error: errorText("network") });
      return;
    }
    const wait = reconnectDelay(this.tries++);
    this.set({ status: "connecting" });
    const code2 = this.target;
    const key = this.seatKey;
    const pass = this.password;
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null;
      void this.connect(code2, false, pass, key);
    }, wait);
  }

  // --- relay messages ---

  private onMessage(data: unknown): void {
    if (typeof data !== "string") return;
    let m: Record<string, unknown>;
    try {
      m = JSON.parse(data) as Record<string, unknown>;
    } catch {
      return;
    }
    if (!m || typeof m !== "object") return;
    const now = Date.now();
    const room = this.state.room;
    switch (m.t) {
      case "room":
        return this.onRoom(m, now);
      case "members":
        if (!room) return;
        this.presence(room, members(m.members, now));
        this.setRoom({ members: members(m.members, now), host: String(m.host ?? room.host) });
        return;
      case "have":
        if (room)
          this.setRoom({
            members: room.members.map((x) => (x.id === m.id ? { ...x, have: { state: String(m.state), progress: m.progress as number } } : x)),
          });
        return;
      case "queue":
        return this.setRoom({ queue: list(m.items) });
      case "suggestions":
        return this.setRoom({ suggestions: list(m.items) });
      case "pos": {
        const p = m as unknown as TogetherPos;
        const hostPos = { series: p.series, chapter: p.chapter, label: p.label ?? "", page: p.page, by: p.by };
        // the reader is moved before the room's listeners render the new place
        if (room && p.by !== room.you && this.state.following) void this.followPos(hostPos);
        this.set({ hostPos });
        return;
      }
      case "mode":
        return this.setRoom({ mode: (m.mode as Room["mode"]) || "free", ...(typeof m.secs === "number" ? { secs: m.secs } : {}) });
      case "layout":
        return this.setRoom({ layout: (m.layout as Room["layout"]) || "" });
      case "ready":
        return this.setRoom({ ready: ids(m.ids) });
      case "away":
        return this.setRoom({ away: ids(m.ids) });
      case "timer":
        return this.setRoom({ deadline: typeof m.left === "number" ? now + m.left : null });
      case "advance":
        if (this.isHost) this.inputs?.next();
        return;
      case "next":
        return this.setRoom({ next: m.series ? { series: String(m.series), label: String(m.label ?? "") } : null });
      case "lobby":
        this.setRoom({ lobby: !!m.on });
        if (!m.on) this.set({ following: true });
        return;
      case "chat":
        return this.pushChat(m as unknown as ChatMessage);
      case "slow":
        if (this.slowTimer) clearTimeout(this.slowTimer);
        this.set({ chatSlow: true });
        this.slowTimer = setTimeout(() => this.set({ chatSlow: false }), 5000);
        return;
      case "mark": {
        if (!room) return;
        const key = String(m.key);
        const shape = m.shape as Shape;
        this.settleMark(shape.id);
        const cur = room.marks[key] ?? [];
        const nextShapes = cur.some((s) => s.id === shape.id) ? cur.map((s) => (s.id === shape.id ? shape : s)) : [...cur, shape];
        return this.setRoom({ marks: { ...room.marks, [key]: nextShapes } });
      }
      case "marks":
        if (room) this.setRoom({ marks: { ...room.marks, [String(m.key)]: list(m.shapes) } });
        return;
      case "ping": {
        const ping: Ping = { key: String(m.key), x: Number(m.x), y: Number(m.y), color: String(m.color), at: now };
        this.set({ pings: [...this.state.pings, ping] });
        setTimeout(() => this.set({ pings: this.state.pings.filter((p) => p !== ping) }), 1600);
        return;
      }
      case "chat_on":
        return this.setRoom({ chatOn: !!m.on });
      case "draw_on":
        this.setRoom({ drawOn: !!m.on });
        if (!this.canDraw()) this.dropPendingMarks();
        return;
      case "public":
        return this.setRoom({ public: !!m.on });
      case "stream":
        return this.setRoom({ stream: !!m.on });
      case "locked":
        return this.setRoom({ locked: !!m.on });
      case "restrict":
        this.setRoom({ noChat: ids(m.noChat), noDraw: ids(m.noDraw) });
        if (!this.canDraw()) this.dropPendingMarks();
        return;
      case "rtc":
        for (const fn of this.rtcListeners) fn(String(m.from), (m.sig ?? {}) as Record<string, unknown>);
        return;
      case "want":
        if (this.isHost) {
          const w = m as unknown as Want;
          this.set({ wants: [...this.state.wants.filter((x) => x.from !== w.from), w].slice(-6) });
        }
        return;
      case "want_reply":
        if (this.state.want) this.set({ want: { ...this.state.want, status: String(m.status), name: String(m.name ?? "") } });
        return;
      case "error":
        return this.onError(String(m.code ?? ""), typeof m.message === "string" ? m.message : undefined);
    }
  }

  private onRoom(m: Record<string, unknown>, now: number): void {
    this.tries = 0;
    this.target = String(m.code);
    const seat: TogetherSeat = { code: this.target, key: this.seatKey, password: this.password, at: now };
    void this.deps.seats.write(JSON.stringify(seat));
    const room: Room = {
      code: String(m.code),
      you: String(m.you),
      host: String(m.host),
      members: members(m.members, now),
      owner: typeof m.owner === "string" ? m.owner : null,
      queue: list(m.queue),
      suggestions: list(m.suggestions),
      mode: (m.mode as Room["mode"]) || "free",
      secs: typeof m.secs === "number" ? m.secs : 30,
      layout: (m.layout as Room["layout"]) || "",
      ready: ids(m.ready),
      away: ids(m.away),
      deadline: typeof m.timer === "number" ? now + m.timer : null,
      marks: (m.marks && typeof m.marks === "object" ? m.marks : {}) as Room["marks"],
      chatOn: m.chatOn !== false,
      drawOn: m.drawOn !== false,
      noChat: ids(m.noChat),
      noDraw: ids(m.noDraw),
      public: !!m.public,
      locked: !!m.locked,
      stream: !!m.stream,
      lobby: !!m.lobby,
      next: (m.next as Room["next"]) ?? null,
      startedAt: now - (typeof m.age === "number" ? m.age : 0),
    };
    const pos = m.pos as TogetherPos | undefined;
    this.lastHave = "";
    this.dropPendingMarks();
    this.undoneMarks.clear();
    this.set({
      room,
      status: "live",
      needPassword: "",
      saved: seat,
      chat: list<ChatMessage>(m.chat).slice(-CHAT_LIMIT),
      hostPos: pos ?? this.state.hostPos,
    });
    if (room.host !== room.you && pos && this.state.following) void this.followPos(pos);
    // a new host's place goes out without waiting for a page turn
    if (room.host === room.you && this.inputs) {
      this.lastPosSent = "";
      this.schedulePos(this.inputs.position);
    }
    this.reportHave();
  }

  private onError(code: string, message?: string): void {
    this.target = "";
    if (code === "kicked" || code === "notfound" || code === "closed") this.dropSeat();
    const needPassword = code === "password" || code === "badpassword" ? this.joiningCode : "";
    this.dropPendingMarks();
    this.set({ error: errorText(code, message), needPassword, status: "idle", room: null });
    this.closeSocket();
  }

  private pushChat(msg: ChatMessage): void {
    this.set({ chat: [...this.state.chat, msg].slice(-CHAT_LIMIT) });
  }

  private presence(room: Room, next: Member[]): void {
    const before = new Set(room.members.map((x) => x.id));
    const after = new Set(next.map((x) => x.id));
    for (const mem of next) {
      if (mem.id === room.you || before.has(mem.id)) continue;
      const t = this.leftTimers.get(mem.id);
      if (t) {
        clearTimeout(t);
        this.leftTimers.delete(mem.id);
      } else this.notice(mem, "joined");
    }
    for (const mem of room.members) {
      if (mem.id === room.you || after.has(mem.id) || this.leftTimers.has(mem.id)) continue;
      this.leftTimers.set(
        mem.id,
        setTimeout(() => {
          this.leftTimers.delete(mem.id);
          if (!this.state.room?.members.some((x) => x.id === mem.id)) this.notice(mem, "left");
        }, 6000),
      );
    }
  }

  private notice(mem: Member, text: "joined" | "left"): void {
    this.pushChat({ id: `sys${Date.now().toString(36)}${randomId(4)}`, from: mem.id, name: mem.name, text, system: true });
  }

  // --- following ---

  private async followPos(p: TogetherPos): Promise<void> {
    const inp = this.inputs;
    if (!inp) return;
    if (normalizeTitle(p.series) !== normalizeTitle(inp.position.series)) {
      const opened = await Promise.resolve(inp.open(p.series, undefined, p.chapter)).catch(() => false);
      if (opened) {
        this.pendingOpen = p;
        this.set({ missing: "" });
      } else this.set({ missing: p.series });
      return;
    }
    const ch = mapChapter(p, inp.chapters);
    if (ch === null) {
      this.set({ missing: p.label });
      return;
    }
    if (this.state.missing) this.set({ missing: "" });
    this.followTarget = { chapter: ch, page: p.page };
    if (inp.position.chapter !== ch || inp.position.page !== p.page) inp.goTo(ch, p.page);
  }

  // The series being opened to follow the host, else empty.
  opening(): string {
    return this.pendingOpen?.series ?? "";
  }

  seriesMismatch(): boolean {
    const hp = this.state.hostPos;
    return !!hp && !!this.inputs && normalizeTitle(hp.series) !== normalizeTitle(this.inputs.position.series);
  }

  follow(): void {
    this.set({ following: true });
    if (this.state.hostPos) void this.followPos(this.state.hostPos);
  }

  // The reader screen hands its inputs over at every render.
  setInputs(inp: SessionInputs): void {
    const prev = this.inputs;
    this.inputs = inp;
    if (prev && (inp.retry ?? 0) !== (prev.retry ?? 0) && this.state.missing && this.state.following && this.state.hostPos)
      void this.followPos(this.state.hostPos);
    const a = prev?.position;
    const b = inp.position;
    const moved = !a || a.series !== b.series || a.chapter !== b.chapter || a.label !== b.label || a.page !== b.page;
    if (!moved) return;
    if (a && normalizeTitle(a.series) !== normalizeTitle(b.series) && this.pendingOpen) {
      if (normalizeTitle(this.pendingOpen.series) === normalizeTitle(b.series)) {
        const hp = this.state.hostPos;
        const p = hp && normalizeTitle(hp.series) === normalizeTitle(b.series) ? hp : this.pendingOpen;
        this.pendingOpen = null;
        void this.followPos(p);
        return;
      }
    }
    if (!this.live) return;
    if (this.isHost) this.schedulePos(b);
    else if (this.state.following && this.followTarget && !this.pendingOpen) {
      const t = this.followTarget;
      if (b.chapter !== t.chapter || Math.abs(b.page - t.page) > 1) this.set({ following: false });
    }
  }

  private schedulePos(p: TogetherPos): void {
    const msg = { t: "pos", series: p.series, chapter: p.chapter, label: p.label, page: p.page };
    const k = JSON.stringify(msg);
    // the same place already waiting keeps its time
    if (this.posTimer && k === this.pendingPos) return;
    if (this.posTimer) clearTimeout(this.posTimer);
    this.pendingPos = k;
    this.posTimer = setTimeout(() => {
      this.posTimer = null;
      if (k === this.lastPosSent) return;
      this.lastPosSent = k;
      this.send(msg);
    }, 120);
  }

  // The reader's place as soon as it changes, ahead of the screen's render.
  hostAt(p: TogetherPos): void {
    if (this.live && this.isHost) this.schedulePos(p);
  }

  // What the room reads next: the lobby's item in the lobby, else the host's place.
  haveTarget(): HaveTarget | null {
    const room = this.state.room;
    if (!this.live || !room) return null;
    const t = room.lobby ? room.next : this.state.hostPos;
    return t?.series ? { series: t.series, label: t.label ?? "" } : null;
  }

  // The host's have is always "ready"; members report what their library holds.
  reportHave(state?: Have): void {
    const room = this.state.room;
    const target = this.haveTarget();
    if (!room || !target) return;
    let have: Have = this.isHost ? { state: "ready" } : (state ?? this.inputs?.haveOf?.(target) ?? { state: "missing" });
    if (!this.isHost && !room.lobby) {
      if (this.state.missing && have.state === "ready") have = { state: "missing" };
      if (!this.state.missing) have = { state: "ready" };
    }
    const progress = have.state === "downloading" ? Math.round((have.progress ?? 0) * 20) / 20 : undefined;
    const k = [target.series, target.label, have.state, progress ?? ""].join("|");
    if (k === this.lastHave) return;
    this.lastHave = k;
    this.set({ have: { state: have.state, progress } });
    this.send({ t: "have", state: have.state, progress: progress ?? null });
  }

  canDownload(): boolean {
    return !this.isHost && !!this.haveTarget() && !!this.inputs?.getVolume;
  }

  // Queues a download of the target's volume; the answer's message shows under the button.
  async downloadVolume(): Promise<void> {
    const target = this.haveTarget();
    const get = this.inputs?.getVolume;
    if (!target || !get) return;
    this.set({ getting: "busy" });
    let msg = "";
    try {
      msg = (await get(target)) || "";
    } catch (e) {
      msg = e instanceof Error && e.message ? e.message : "Couldn't start the download.";
    }
    this.set({ getting: msg });
  }

  // Member: ask the host to send the volume over Share.
  async askForVolume(): Promise<void> {
    const p = this.state.hostPos;
    if (!p) return;
    const label = p.label || p.series;
    const device = await Promise.resolve(this.inputs?.shareId?.()).catch(() => null);
    if (!device) {
      this.set({ want: { status: "noshare", label, name: "" } });
      return;
    }
    this.send({ t: "want", item: { series: p.series, label: p.label, chapter: p.chapter }, device });
    this.set({ want: { status: "asked", label, name: "" } });
  }

  // Host: "Send it".
  async answerWant(w: Want): Promise<void> {
    if (this.state.answering) return;
    this.set({ answering: w.id });
    const send = this.inputs?.sendWant;
    const status = (send ? await send(w).catch(() => "unreachable") : "unreachable") || "unreachable";
    this.replyWant(w, status);
  }

  replyWant(w: Want, status: string): void {
    this.send({ t: "want_reply", to: w.from, id: w.id, status });
    this.set({ wants: this.state.wants.filter((x) => x.id !== w.id), answering: this.state.answering === w.id ? "" : this.state.answering });
  }

  // --- seats and rooms ---

  private dropSeat(): void {
    void this.deps.seats.remove();
    this.set({ saved: null });
  }

  create(password = "", lobby = false, isPublic = false): Promise<void> {
    this.hello = { lobby, public: isPublic };
    this.set({ following: true });
    return this.connect("", true, password.trim());
  }

  join(code: string, password = ""): Promise<void> {
    const c = cleanCode(code);
    if (!c) return Promise.resolve();
    this.hello = { lobby: false, public: false };
    this.set({ following: true });
    return this.connect(c, false, password.trim());
  }

  rejoin(): Promise<void> {
    const s = this.state.saved;
    if (!s) return Promise.resolve();
    this.set({ following: true });
    return this.connect(s.code, false, s.password, s.key);
  }

  forget(): void {
    this.dropSeat();
  }

  private resetTimers(): void {
    this.cancelReconnect();
    this.dropPendingMarks();
    for (const t of this.leftTimers.values()) clearTimeout(t);
    this.leftTimers.clear();
    if (this.posTimer) clearTimeout(this.posTimer);
    this.posTimer = null;
  }

  leave(): void {
    this.target = "";
    this.dropSeat();
    this.resetTimers();
    this.closeSocket();
    this.followTarget = null;
    this.pendingOpen = null;
    this.set({ status: "idle", room: null, chat: [], hostPos: null, missing: "", wants: [], want: null, answering: "", pings: [], have: null, getting: "" });
  }

  // The reader screen went away: the seat stays for a rejoin.
  dispose(): void {
    this.target = "";
    this.resetTimers();
    this.closeSocket();
    this.set({ status: "idle", room: null });
  }

  clearError(): void {
    this.set({ error: "" });
  }

  // --- actions ---

  say(text: string): void {
    const t = text.trim();
    if (t) this.send({ t: "chat", text: t, page: this.inputs?.position.page ?? null });
  }
  closeRoom = () => this.send({ t: "close" });
  setMode = (mode: Room["mode"], secs = this.state.room?.secs ?? 30) => this.send({ t: "mode", mode, secs });
  setLayout = (layout: Room["layout"]) => this.send({ t: "layout", layout });
  setReady = (on: boolean) => this.send({ t: "ready", on });
  setLobby = (on: boolean) => this.send({ t: "lobby", on });
  setChatOn = (on: boolean) => this.send({ t: "chat_on", on });
  setDrawOn = (on: boolean) => this.send({ t: "draw_on", on });
  setPublic = (on: boolean) => this.send({ t: "public", on });
  setStream = (on: boolean) => this.send({ t: "stream", on });
  setPassword = (password: string) => this.send({ t: "password", password: password.trim() });
  kick = (id: string) => this.send({ t: "kick", id });
  markAway = (id: string, on: boolean) => this.send({ t: "away", id, on });
  restrict = (id: string, bars: { chat?: boolean; draw?: boolean }) => this.send({ t: "restrict", id, ...bars });
  queueAdd = (item: Omit<QueueItem, "id">) => this.send({ t: "queue_add", item });
  queueRemove = (id: string) => this.send({ t: "queue_remove", id });
  queueMove = (id: string, dir: -1 | 1) => this.send({ t: "queue_move", id, dir });
  // The host opens the item; the room follows its position.
  startItem(item: QueueItem): void {
    this.queueRemove(item.id);
    void Promise.resolve(this.inputs?.open(item.series, item.volume, item.chapter)).catch(() => false);
  }
  suggest = (item: Omit<QueueItem, "id">) => this.send({ t: "suggest", item });
  voteSuggestion = (id: string, on: boolean) => this.send({ t: "suggest_vote", id, on });
  acceptSuggestion = (id: string) => this.send({ t: "suggest_accept", id });
  dropSuggestion = (id: string) => this.send({ t: "suggest_drop", id });
  sendRtc = (to: string, sig: Record<string, unknown>) => this.send({ t: "rtc", to, sig });

  onRtc(fn: (from: string, sig: Record<string, unknown>) => void): () => void {
    this.rtcListeners.add(fn);
    return () => this.rtcListeners.delete(fn);
  }

  markKey(): string {
    if (this.pageKey) return this.pageKey;
    const p = this.inputs?.position;
    return p ? `${p.label || p.chapter}#${p.page}` : "";
  }

  setPageKey(key: string): void {
    this.pageKey = key;
  }

  // The page's shapes as this reader sees them: the relay's, less those
  // undone here, then own marks still on their way.
  pageMarks(key = this.markKey()): Shape[] {
    const kept = (this.state.room?.marks[key] ?? []).filter((s) => !this.undoneMarks.has(s.id));
    const waiting = this.state.pendingMarks.filter((p) => p.key === key && !kept.some((s) => s.id === p.shape.id)).map((p) => p.shape);
    return waiting.length ? [...kept, ...waiting] : kept;
  }

  // The shape stays drawn until the relay's echo replaces it; one that is
  // never echoed, or that the relay cannot take, is dropped.
  addMark(shape: Omit<Shape, "id" | "by">): void {
    const room = this.state.room;
    if (!room || !this.ws || this.ws.readyState !== OPEN) return;
    const id = randomId(8) + Date.now().toString(36).slice(-4);
    const key = this.markKey();
    const full: Shape = { ...shape, id, by: room.you };
    this.set({ pendingMarks: [...this.state.pendingMarks, { key, shape: full }] });
    this.markTimers.set(
      id,
      setTimeout(() => this.settleMark(id), MARK_ECHO_MS),
    );
    this.send({ t: "mark", key, shape: full });
  }

  // Hides the newest own mark on the page at once; the relay's list follows.
  undoMark(): void {
    const room = this.state.room;
    if (!room) return;
    const key = this.markKey();
    const mine = this.pageMarks(key).filter((s) => s.by === room.you);
    const last = mine[mine.length - 1];
    if (!last) return;
    this.undoneMarks.add(last.id);
    this.settleMark(last.id, true);
    this.send({ t: "unmark", key, id: last.id });
  }

  private settleMark(id: string, always = false): void {
    const timer = this.markTimers.get(id);
    if (timer) clearTimeout(timer);
    this.markTimers.delete(id);
    const rest = this.state.pendingMarks.filter((p) => p.shape.id !== id);
    if (always || rest.length !== this.state.pendingMarks.length) this.set({ pendingMarks: rest });
  }

  private dropPendingMarks(): void {
    for (const t of this.markTimers.values()) clearTimeout(t);
    this.markTimers.clear();
    if (this.state.pendingMarks.length) this.set({ pendingMarks: [] });
  }

  clearMarks = (all = false) => this.send({ t: "clear", key: this.markKey(), all });
  ping = (x: number, y: number, color: string) => this.send({ t: "ping", key: this.markKey(), x, y, color });

  // Host: who may post and draw.
  canChat(): boolean {
    const r = this.state.room;
    return this.live && !!r && r.chatOn && (this.isHost || !r.noChat.includes(r.you));
  }
  canDraw(): boolean {
    const r = this.state.room;
    return this.live && !!r && (this.isHost || (r.drawOn && !r.noDraw.includes(r.you)));
  }
}
