// The reader's Read Together pieces: the top-bar button, the panel, the
// lobby view and the strip of controls over the page.
import { useEffect, useRef, useState } from "react";
import { cleanCode, isEmojiOnly, memberColor } from "./text";
import { lobbySetting, type TogetherView } from "./useTogether";
import type { ChatMessage, Room } from "./session";
import type { DrawState } from "./DrawOverlay";
import "./together.css";

const REACTIONS = ["😂", "😮", "😭", "🔥"];
const SECONDS = [10, 15, 20, 30, 45, 60, 90, 120, 180];
const MODE_TIPS: Record<Room["mode"], string> = {
  free: "The host turns the page when they like.",
  ready: "Each reader presses next when they've finished; the page turns once everyone has.",
  timed: "The page turns on its own after a set time.",
};
const LAYOUTS: { v: Room["layout"]; label: string; tip: string }[] = [
  { v: "", label: "Own choice", tip: "Each reader keeps their own layout." },
  { v: "single", label: "One page", tip: "Everyone reads one page at a time." },
  { v: "double", label: "Two pages", tip: "Everyone reads two-page spreads. Phones still show one page at a time." },
];

const DOWNLOAD_TIP = "Readers without the volume download it and read their own copy. Everyone sees who has it yet.";
const STREAM_TIP =
  "Readers without the volume see the host's page, sent straight from the host's device. Each connects to the host directly, so they can see each other's IP address.";

const spoken = (chat: ChatMessage[]) => chat.filter((m) => !m.system).length;
const secsText = (s: number) => (s < 60 ? `${s} s` : `${s / 60} min`);

export function useUnread(t: TogetherView, open: boolean, muted: boolean): number {
  const seen = useRef(0);
  const n = spoken(t.state.chat);
  if (open) seen.current = n;
  if (n < seen.current) seen.current = n;
  return open || muted || !t.live ? 0 : n - seen.current;
}

export function TogetherButton({ t, open, setOpen, unread }: { t: TogetherView; open: boolean; setOpen: (o: boolean) => void; unread: number }) {
  const r = t.state.room;
  const n = t.live && r ? r.members.length : 0;
  const label = t.live ? String(n) : t.state.status === "connecting" ? "…" : "Together";
  return (
    <button
      type="button"
      className={`together-button${t.live ? " live" : ""}`}
      aria-label={t.live ? `Read Together — ${n} in the room` : "Read Together"}
      title={t.live && r ? `Room ${r.code} · ${n} reading` : "Read this volume with friends"}
      aria-expanded={open}
      onClick={() => setOpen(!open)}
    >
      👥 {label}
      {unread > 0 && (
        <span className="together-badge" aria-label={`${unread} new messages`}>
          {unread}
        </span>
      )}
    </button>
  );
}

interface PanelProps {
  t: TogetherView;
  page: number;
  canHost: boolean;
  signIn: () => void;
  close: () => void;
  muted: boolean;
  setMuted: (m: boolean) => void;
  name: string;
  setName: (n: string) => void;
  draw?: DrawState;
  watching?: boolean;
  setWatching?: (on: boolean) => void;
  streaming?: { supported: boolean; viewers: number };
}

export function TogetherPanel(p: PanelProps) {
  const { t } = p;
  return (
    <section className="together-panel" aria-label="Read Together">
      <header className="together-head">
        <span>{t.live && t.state.room ? `${t.state.room.lobby ? "In the lobby" : "Live"} · ${t.state.room.members.length} reading` : "Read Together"}</span>
        <button type="button" aria-label="Close Read Together" onClick={p.close}>
          ×
        </button>
      </header>
      {t.state.error && (
        <p className="together-error" role="alert">
          {t.state.error}{" "}
          <button type="button" onClick={() => t.session.clearError()}>
            OK
          </button>
        </p>
      )}
      {t.live && t.state.room ? <RoomView {...p} room={t.state.room} /> : <StartOrJoin {...p} />}
    </section>
  );
}

function StartOrJoin({ t, canHost, signIn, name, setName }: PanelProps) {
  const [code, setCode] = useState("");
  const [pass, setPass] = useState("");
  const [startPass, setStartPass] = useState("");
  const [lobby, setLobby] = useState(lobbySetting.get());
  const [pub, setPub] = useState(false);
  const connecting = t.state.status === "connecting";
  const saved = t.state.saved;
  const askPass = !!t.state.needPassword && t.state.needPassword === cleanCode(code);
  return (
    <div className="together-start">
      {connecting && <p role="status">Connecting…</p>}
      <label>
        Your name
        <input value={name} maxLength={32} onChange={(e) => setName(e.target.value)} />
      </label>
      {saved && (
        <div className="together-saved">
          Room {saved.code}
          <button type="button" disabled={connecting} onClick={() => void t.session.rejoin()}>
            Rejoin
          </button>
          <button type="button" onClick={() => t.session.forget()}>
            Forget
          </button>
        </div>
      )}
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void t.session.join(code, pass);
        }}
      >
        <label>
          Room code
          <input value={code} maxLength={8} onChange={(e) => setCode(cleanCode(e.target.value).slice(0, 8))} />
        </label>
        {askPass && (
          <label>
            Password
            <input type="password" value={pass} onChange={(e) => setPass(e.target.value)} />
          </label>
        )}
        <button type="submit" disabled={!code || connecting}>
          Join
        </button>
      </form>
      {canHost ? (
        <form
          onSubmit={(e) => {
            e.preventDefault();
            void t.session.create(startPass, lobby, pub && !startPass);
          }}
        >
          <label>
            Password (optional)
            <input type="password" maxLength={64} value={startPass} onChange={(e) => setStartPass(e.target.value)} />
          </label>
          <label>
            <input
              type="checkbox"
              checked={lobby}
              onChange={(e) => {
                lobbySetting.set(e.target.checked);
                setLobby(e.target.checked);
              }}
            />
            Wait in a lobby
          </label>
          <label>
            <input type="checkbox" checked={pub && !startPass} disabled={!!startPass} onChange={(e) => setPub(e.target.checked)} />
            Public room
          </label>
          <button type="submit" disabled={connecting}>
            Start a room
          </button>
        </form>
      ) : (
        <button type="button" onClick={signIn}>
          Sign in to start a room
        </button>
      )}
    </div>
  );
}

function RoomView({ t, room, page, muted, setMuted, draw, watching, setWatching, streaming }: PanelProps & { room: Room }) {
  const s = t.session;
  const host = t.isHost;
  const [draft, setDraft] = useState("");
  const [copied, setCopied] = useState(false);
  const list = useRef<HTMLOListElement | null>(null);
  useEffect(() => {
    list.current?.lastElementChild?.scrollIntoView?.({ block: "end" });
  }, [t.state.chat.length]);
  const readyCount = room.members.filter((m) => !room.away.includes(m.id) && room.ready.includes(m.id)).length;
  const readyTotal = room.members.filter((m) => !room.away.includes(m.id)).length;
  const secsList = [...new Set([...SECONDS, room.secs])].sort((a, b) => a - b);
  return (
    <div className="together-room">
      <div className="together-code">
        Room <strong data-testid="together-code">{room.code}</strong>
        <button
          type="button"
          onClick={() => {
            void navigator.clipboard?.writeText(room.code).catch(() => {});
            setCopied(true);
            setTimeout(() => setCopied(false), 1500);
          }}
        >
          {copied ? "Copied" : "Copy"}
        </button>
      </div>
      <ul className="together-members" aria-label="Members">
        {room.members.map((m) => (
          <li key={m.id} style={{ borderColor: memberColor(m.id) }}>
            {m.id === room.you ? "You" : m.name}
            {m.id === room.host ? " · host" : m.have ? ` · ${m.have.state}` : ""}
            {host && m.id !== room.you && m.id !== room.owner && (
              <button type="button" aria-label={`Remove ${m.name}`} onClick={() => s.kick(m.id)}>
                ×
              </button>
            )}
          </li>
        ))}
      </ul>
      {!host && t.state.missing && <p className="together-missing">You don't have “{t.state.missing}”.</p>}
      {!host && !t.state.following && (
        <button type="button" onClick={() => s.follow()}>
          Follow the host
        </button>
      )}
      <fieldset className="together-choice">
        <legend>Turning pages{host ? "" : " · the host decides"}</legend>
        {(["free", "ready", "timed"] as const).map((m) => (
          <button key={m} type="button" title={MODE_TIPS[m]} aria-pressed={room.mode === m} disabled={!host} onClick={() => s.setMode(m, room.secs)}>
            {m === "free" ? "Manual" : m === "ready" ? "Everyone ready" : "Timed"}
          </button>
        ))}
        <p>
          {room.mode === "ready" ? `${readyCount} of ${readyTotal} ready${room.away.length ? ` · ${room.away.length} away` : ""}.` : MODE_TIPS[room.mode]}
        </p>
        {room.mode === "timed" &&
          (host ? (
            <select aria-label="Seconds per page" value={room.secs} onChange={(e) => s.setMode("timed", Number(e.target.value))}>
              {secsList.map((v) => (
                <option key={v} value={v}>
                  {secsText(v)}
                </option>
              ))}
            </select>
          ) : (
            <p>every {room.secs} s</p>
          ))}
      </fieldset>
      <fieldset className="together-choice">
        <legend>Pages{host ? "" : " · the host decides"}</legend>
        {LAYOUTS.map((l) => (
          <button key={l.label} type="button" aria-pressed={room.layout === l.v} disabled={!host} onClick={() => s.setLayout(l.v)}>
            {l.label}
          </button>
        ))}
        <p>{LAYOUTS.find((l) => l.v === room.layout)?.tip}</p>
      </fieldset>
      <fieldset className="together-choice">
        <legend>Getting the pages{host ? "" : " · the host decides"}</legend>
        <button type="button" aria-pressed={!room.stream} disabled={!host} onClick={() => s.setStream(false)}>
          Everyone downloads
        </button>
        <button type="button" aria-pressed={room.stream} disabled={!host || room.public || !streaming?.supported} onClick={() => s.setStream(true)}>
          Host's pages
        </button>
        <p>
          {room.stream ? STREAM_TIP : DOWNLOAD_TIP}
          {host && room.public ? " Public rooms always download." : ""}
          {host && room.stream && streaming?.viewers ? ` ${streaming.viewers} watching.` : ""}
        </p>
        {!host && room.stream && !room.public && t.state.missing && streaming?.supported && setWatching && (
          <button type="button" onClick={() => setWatching(!watching)}>
            {watching ? "Stop watching" : "Watch the host's pages"}
          </button>
        )}
      </fieldset>
      <div className="together-actions">
        {draw &&
          (t.session.canDraw() ? (
            <button type="button" onClick={() => draw.setTool(draw.tool ? null : "pen")}>
              {draw.tool ? "Stop drawing" : "Draw on the page"}
            </button>
          ) : (
            <button type="button" disabled title={room.drawOn ? "The host turned drawing off for you" : "The host turned drawing off"}>
              Drawing is off
            </button>
          ))}
        {host && room.lobby && (
          <button type="button" onClick={() => s.setLobby(false)}>
            Start reading
          </button>
        )}
        <button type="button" onClick={() => s.leave()}>
          Leave
        </button>
        {host && (
          <button type="button" onClick={() => s.closeRoom()}>
            Close room
          </button>
        )}
      </div>
      <div className="together-chat">
        <div className="together-chat-head">
          Chat{room.chatOn ? "" : " · off"}
          {host && (
            <button type="button" title={room.chatOn ? "Turn the chat off for everyone" : "Turn the chat back on"} onClick={() => s.setChatOn(!room.chatOn)}>
              {room.chatOn ? "Turn off" : "Turn on"}
            </button>
          )}
          <button type="button" title={muted ? undefined : "Mute messages (just for you)"} onClick={() => setMuted(!muted)}>
            {muted ? "Show messages" : "Mute messages"}
          </button>
        </div>
        {muted ? (
          <p>Messages are muted for you.</p>
        ) : t.state.chat.length === 0 ? (
          <p>{room.chatOn ? "No messages yet. Say something about this page." : "The host turned the chat off."}</p>
        ) : (
          <ol ref={list} aria-label="Messages">
            {t.state.chat.map((m, i) => {
              const prev = t.state.chat[i - 1];
              const head = !prev || prev.from !== m.from || prev.page !== m.page || prev.system;
              return m.system ? (
                <li key={m.id} className="together-notice">
                  {m.name} {m.text}
                </li>
              ) : (
                <li key={m.id}>
                  {head && (
                    <span className="together-who" style={{ color: memberColor(m.from) }}>
                      {m.from === room.you ? "You" : m.name}
                      {typeof m.page === "number" ? ` · p. ${m.page + 1}` : ""}
                    </span>
                  )}
                  <span className="together-text">{m.text}</span>
                </li>
              );
            })}
          </ol>
        )}
        {!muted && t.session.canChat() && (
          <form
            onSubmit={(e) => {
              e.preventDefault();
              s.say(draft);
              setDraft("");
            }}
          >
            <div className="together-reactions">
              {REACTIONS.map((r) => (
                <button key={r} type="button" aria-label={`Send ${r}`} onClick={() => s.say(r)}>
                  {r}
                </button>
              ))}
            </div>
            {t.state.chatSlow && <p>You're sending messages too fast. Wait a few seconds.</p>}
            <input aria-label="Chat message" placeholder={`Message · page ${page + 1}`} maxLength={500} value={draft} onChange={(e) => setDraft(e.target.value)} />
            <button type="submit" disabled={!draft.trim()}>
              Send
            </button>
          </form>
        )}
        {!muted && room.chatOn && !t.session.canChat() && <p>The host turned off posting for you. You can still read along.</p>}
      </div>
    </div>
  );
}

// What floats or toasts while the panel is closed.
export function ChatFloats({ t, open, muted }: { t: TogetherView; open: boolean; muted: boolean }) {
  const seen = useRef(t.state.chat.length ? t.state.chat[t.state.chat.length - 1].id : "");
  const [floats, setFloats] = useState<{ id: string; text: string; dx: number }[]>([]);
  const [toast, setToast] = useState<{ m: ChatMessage; more: number } | null>(null);
  const chat = t.state.chat;
  const you = t.state.room?.you;
  useEffect(() => {
    const at = chat.findIndex((m) => m.id === seen.current);
    const fresh = chat.slice(at + 1);
    seen.current = chat.length ? chat[chat.length - 1].id : "";
    if (open || muted || !t.live) {
      setFloats([]);
      setToast(null);
      return;
    }
    const others = fresh.filter((m) => m.from !== you || m.system);
    const emoji = others.filter((m) => !m.system && isEmojiOnly(m.text));
    const rest = others.filter((m) => !emoji.includes(m));
    emoji.forEach((m, i) =>
      setTimeout(() => setFloats((f) => [...f, { id: m.id + i, text: m.text, dx: Math.round(Math.random() * 36 - 18) }].slice(-12)), i * 120),
    );
    if (rest.length) {
      const notice = [...rest].reverse().find((m) => m.system);
      setToast({ m: notice ?? rest[rest.length - 1], more: rest.length - 1 });
    }
  }, [chat, open, muted, t.live, you]);
  useEffect(() => {
    if (!toast) return;
    const h = setTimeout(() => setToast(null), 4200);
    return () => clearTimeout(h);
  }, [toast]);
  return (
    <>
      {floats.map((f) => (
        <span key={f.id} className="together-float" data-testid="together-float" style={{ marginLeft: f.dx }} onAnimationEnd={() => setFloats((x) => x.filter((y) => y !== f))}>
          {f.text}
        </span>
      ))}
      {toast && (
        <div className="together-toast" role="status">
          <strong>{toast.m.name}</strong> {toast.m.system ? `${toast.m.text} the room` : toast.m.text}
          {toast.more > 0 && ` +${toast.more}`}
        </div>
      )}
    </>
  );
}

// The lobby cover and the strip of controls over the page.
export function TogetherOverlays({ t, series, label, vertical }: { t: TogetherView; series: string; label: string; vertical: boolean }) {
  const room = t.state.room;
  const [now, setNow] = useState(Date.now());
  const timed = !!room && room.mode === "timed" && !room.lobby && !vertical && room.deadline !== null;
  useEffect(() => {
    if (!timed) return;
    const h = setInterval(() => setNow(Date.now()), 250);
    return () => clearInterval(h);
  }, [timed]);
  if (!t.live || !room) return null;
  const hostName = room.members.find((m) => m.id === room.host)?.name ?? "the host";
  const target = room.next ?? { series, label };
  const ready = room.ready.includes(room.you);
  const total = room.members.filter((m) => !room.away.includes(m.id)).length;
  const readyN = room.members.filter((m) => !room.away.includes(m.id) && room.ready.includes(m.id)).length;
  const left = timed ? Math.max(0, Math.ceil((room.deadline! - now) / 1000)) : 0;
  return (
    <>
      {room.lobby && (
        <div className="together-lobby" role="status" aria-label={`Waiting to read ${[target.series, target.label].filter(Boolean).join(", ") || "together"}`}>
          <div className="together-lobby-cover">{(target.series[0] ?? "").toUpperCase()}</div>
          <div>Up next</div>
          <h2>{target.series}</h2>
          {target.label && target.label !== target.series && <div>{target.label}</div>}
          <div className="together-lobby-members">
            {room.members.slice(0, 8).map((m) => (
              <span key={m.id} title={m.id === room.host ? `${m.name} · host` : `${m.name}${m.have ? ` · ${m.have.state.toLowerCase()}` : ""}`} style={{ background: memberColor(m.id) }}>
                {(m.name[0] ?? "?").toUpperCase()}
              </span>
            ))}
            {room.members.length > 8 && <span>+{room.members.length - 8}</span>}
          </div>
        </div>
      )}
      {(room.lobby || (!vertical && room.mode !== "free")) && (
        <div className="together-strip">
          {room.lobby ? (
            t.isHost ? (
              <button type="button" title="Everyone's readers jump to your page" onClick={() => t.session.setLobby(false)}>
                Start reading · {room.members.length} here
              </button>
            ) : (
              <span>Waiting for {hostName} to start…</span>
            )
          ) : room.mode === "ready" ? (
            <button type="button" title={ready ? "You're ready — click to take it back" : "Done with this page? (→)"} onClick={() => t.session.setReady(!ready)}>
              {ready ? "Ready ✓" : "Ready ›"} {readyN}/{total}
            </button>
          ) : (
            timed && (
              <span role="timer" aria-label={`Next page in ${left} seconds`}>
                Next in {left}s
                <span className="together-bar" style={{ width: `${Math.min(100, (100 * left) / room.secs)}%` }} />
              </span>
            )
          )}
        </div>
      )}
    </>
  );
}
