// The reader's Read Together pieces: the top-bar button, the panel, the
// lobby view and the strip of controls over the page.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { Users } from "lucide-react";
import { useStore } from "../model/store";
import { Emoji } from "../components/Emoji";
import { cleanCode, isEmojiOnly } from "./text";
import { lobbySetting, type TogetherView } from "./useTogether";
import { codeField } from "./entry";
import { Avatar, RoomView } from "./Room";
import { haveSummary, haveText } from "./roomText";
import type { ChatMessage } from "./session";
import type { PanelProps } from "./panelTypes";
import "./together.css";

const spoken = (chat: ChatMessage[]) => chat.filter((m) => !m.system).length;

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
      <Users className="glyph" aria-hidden="true" /> {label}
      {unread > 0 && (
        <span className="together-badge" aria-label={`${unread} new messages`}>
          {unread}
        </span>
      )}
    </button>
  );
}

// Below the reader's top bar, 16 px inside the pane's right edge.
function usePlacement(ref: React.RefObject<HTMLElement | null>): number {
  const [top, setTop] = useState(64);
  useLayoutEffect(() => {
    const place = () => {
      const el = ref.current;
      const pane = el?.offsetParent as HTMLElement | null;
      const bar = pane?.querySelector(".reader-top");
      const paneTop = pane?.getBoundingClientRect().top ?? 0;
      const b = bar?.getBoundingClientRect();
      setTop(b && b.height > 0 && b.bottom > paneTop ? b.bottom - paneTop + 8 : 56 + 8);
    };
    place();
    window.addEventListener("resize", place);
    return () => window.removeEventListener("resize", place);
  }, [ref]);
  return top;
}

const PeopleIcon = () => (
  <span className="together-people" aria-hidden="true">
    <Users />
  </span>
);

export function TogetherPanel(p: PanelProps) {
  const { t } = p;
  const ref = useRef<HTMLElement | null>(null);
  const top = usePlacement(ref);
  const room = t.live ? t.state.room : null;
  const series = p.position?.series ?? "";
  const lib = p.library?.find((l) => l.title === series);
  const sub = [p.position?.label && p.position.label !== series ? p.position.label : "", `Page ${p.page + 1}`].filter(Boolean).join(" · ");
  return (
    <section ref={ref} className="together-panel house-controls" aria-label="Read Together" style={{ top, right: 16 }}>
      <header className="together-head" style={lib?.cover ? { backgroundImage: `linear-gradient(#000a, #000d), url("${lib.cover}")` } : undefined}>
        {lib?.cover ? <img src={lib.cover} alt="" width={34} height={48} /> : <PeopleIcon />}
        <div className="together-head-text">
          <small>
            {room ? (
              <>
                <span className="together-live-dot" aria-hidden="true" />
                {room.lobby ? "In the lobby" : "Live"} · {room.members.length} reading
              </>
            ) : (
              "Read Together"
            )}
          </small>
          <strong>{series || "Read Together"}</strong>
          {series && <small>{sub}</small>}
        </div>
        <button type="button" aria-label="Close Read Together" onClick={p.close}>
          ×
        </button>
      </header>
      {room ? <RoomView {...p} room={room} /> : <StartOrJoin {...p} />}
    </section>
  );
}

function StartOrJoin({ t, canHost, signIn, name, setName, identity }: PanelProps) {
  const code = useStore(codeField);
  const setCode = (v: string) => codeField.set(cleanCode(v).slice(0, 8));
  const [pass, setPass] = useState("");
  const [startPass, setStartPass] = useState("");
  const [lobby, setLobby] = useState(lobbySetting.get());
  const [pub, setPub] = useState(false);
  const connecting = t.state.status === "connecting";
  const saved = t.state.saved;
  const askPass = !!t.state.needPassword && t.state.needPassword === cleanCode(code);
  const passRef = useRef<HTMLInputElement | null>(null);
  useEffect(() => {
    if (askPass) passRef.current?.focus();
  }, [askPass]);
  return (
    <div className="together-start">
      {saved && (
        <div className="together-card together-saved">
          You were in room {saved.code}. Your seat is kept while the room is open.
          <div className="together-actions">
            <button type="button" disabled={connecting} onClick={() => void t.session.rejoin()}>
              Rejoin
            </button>
            <button type="button" onClick={() => t.session.forget()}>
              Forget
            </button>
          </div>
        </div>
      )}
      <p>Read this volume with friends. Everyone opens it from their own library; the host turns the pages for the whole room.</p>
      {!identity && (
        <label>
          Your name
          <input value={name} maxLength={32} placeholder="How friends see you" onChange={(e) => setName(e.target.value)} />
        </label>
      )}
      <h4>Start a room</h4>
      {canHost ? (
        <form
          onSubmit={(e) => {
            e.preventDefault();
            void t.session.create(startPass, lobby, pub && !startPass);
          }}
        >
          <label className="together-switch">
            <input
              type="checkbox"
              checked={lobby}
              onChange={(e) => {
                lobbySetting.set(e.target.checked);
                setLobby(e.target.checked);
              }}
            />
            Wait in a lobby
            <small>The pages stay put until everyone's here and you start.</small>
          </label>
          <label className="together-switch">
            <input type="checkbox" checked={pub && !startPass} disabled={!!startPass} onChange={(e) => setPub(e.target.checked)} />
            Public room
            <small>{startPass ? "Not with a password." : "Anyone can find it in Social and join."}</small>
          </label>
          <input type="password" aria-label="Room password (optional)" placeholder="Password (optional)" maxLength={64} value={startPass} onChange={(e) => setStartPass(e.target.value)} />
          <button type="submit" className="together-primary" disabled={connecting}>
            Start a room
          </button>
        </form>
      ) : (
        <button type="button" className="together-primary" onClick={signIn}>
          Sign in to start a room
        </button>
      )}
      <div className="together-or">or</div>
      <h4>Join with a code</h4>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void t.session.join(code, pass);
        }}
      >
        <input aria-label="Room code" placeholder="ABC123" value={code} maxLength={8} onChange={(e) => setCode(e.target.value)} />
        {askPass && <input ref={passRef} type="password" aria-label="Room password" placeholder="Room password" value={pass} onChange={(e) => setPass(e.target.value)} />}
        <button type="submit" disabled={!code || connecting}>
          Join
        </button>
      </form>
      {connecting && <p role="status">Connecting…</p>}
      {t.state.error && (
        <p className="together-error" role="alert">
          {t.state.error}
        </p>
      )}
    </div>
  );
}

// What floats or toasts while the panel is closed.
export function ChatFloats({ t, open, muted, openChat }: { t: TogetherView; open: boolean; muted: boolean; openChat?: () => void }) {
  const seen = useRef(t.state.chat.length ? t.state.chat[t.state.chat.length - 1].id : "");
  const [floats, setFloats] = useState<{ id: string; text: string; dx: number }[]>([]);
  const [toast, setToast] = useState<{ m: ChatMessage; more: number } | null>(null);
  const [hover, setHover] = useState(false);
  const [anchor, setAnchor] = useState<{ x: number; top: number; right: number } | null>(null);
  const chat = t.state.chat;
  const room = t.state.room;
  const you = room?.you;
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
    if (emoji.length || rest.length) {
      // from the Together button
      const b = document.querySelector(".together-button")?.getBoundingClientRect();
      const pane = document.querySelector(".together-button")?.closest(".reader")?.getBoundingClientRect();
      if (b && pane) setAnchor({ x: b.left + b.width / 2 - pane.left, top: b.bottom - pane.top + 8, right: Math.max(8, pane.right - b.right) });
    }
    emoji.forEach((m, i) =>
      setTimeout(() => setFloats((f) => [...f, { id: m.id + i, text: m.text, dx: Math.round(Math.random() * 36 - 18) }].slice(-12)), i * 120),
    );
    if (rest.length) {
      const notice = [...rest].reverse().find((m) => m.system);
      setToast({ m: notice ?? rest[rest.length - 1], more: rest.length - 1 });
    }
  }, [chat, open, muted, t.live, you]);
  // 4.2 s, kept while hovered, 2 s after the pointer leaves
  const [left, setLeft] = useState(false);
  useEffect(() => {
    if (!toast || hover) return;
    const h = setTimeout(() => setToast(null), left ? 2000 : 4200);
    return () => clearTimeout(h);
  }, [toast, hover, left]);
  useEffect(() => setLeft(false), [toast]);
  const leave = () => {
    setHover(false);
    setLeft(true);
  };
  const member = toast && room?.members.find((x) => x.id === toast.m.from);
  return (
    <>
      {floats.map((f) => (
        <span
          key={f.id}
          className="together-float"
          data-testid="together-float"
          style={anchor ? { left: anchor.x + f.dx, top: anchor.top - 8, right: "auto" } : { marginLeft: f.dx }}
          onAnimationEnd={() => setFloats((x) => x.filter((y) => y !== f))}
        >
          <Emoji text={f.text} />
        </span>
      ))}
      {toast && (
        <div
          className="together-toast"
          role="status"
          style={anchor ? { top: anchor.top, right: anchor.right } : undefined}
          onMouseEnter={() => setHover(true)}
          onMouseLeave={leave}
          onClick={() => {
            setToast(null);
            openChat?.();
          }}
        >
          <Avatar m={{ id: toast.m.from, name: toast.m.name, avatar: member?.avatar }} size={22} />
          <strong>{toast.m.name}</strong> {toast.m.system ? `${toast.m.text} the room` : toast.m.text}
          {toast.more > 0 && ` +${toast.more}`}
        </div>
      )}
    </>
  );
}

// The lobby's cover: the current volume's when the lobby waits for it, else
// one looked up for the target; the first letter when none loads.
function LobbyCover({ series, label, current, cover, coverFor }: { series: string; label: string; current: boolean; cover?: string; coverFor?: (series: string, label: string) => Promise<string> }) {
  const [looked, setLooked] = useState("");
  const [bad, setBad] = useState(false);
  useEffect(() => {
    setBad(false);
    setLooked("");
    if (current || !coverFor || !series) return;
    let live = true;
    void coverFor(series, label)
      .then((u) => live && setLooked(u || ""))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [current, coverFor, series, label]);
  const src = current ? cover : looked;
  return (
    <>
      {src && !bad && <div className="together-lobby-wash" style={{ backgroundImage: `url("${src}")` }} />}
      {src && !bad ? (
        <img className="together-lobby-cover" src={src} alt="" onError={() => setBad(true)} />
      ) : (
        <div className="together-lobby-cover">{(series[0] ?? "").toUpperCase()}</div>
      )}
    </>
  );
}

// The lobby cover and the strip of controls over the page.
export function TogetherOverlays({
  t,
  series,
  label,
  vertical,
  cover,
  coverFor,
}: {
  t: TogetherView;
  series: string;
  label: string;
  vertical: boolean;
  cover?: string;
  coverFor?: (series: string, label: string) => Promise<string>;
}) {
  const room = t.state.room;
  const [now, setNow] = useState(Date.now());
  const timed = !!room && room.mode === "timed" && !room.lobby && !vertical && room.deadline !== null;
  useEffect(() => {
    if (!timed) return;
    const h = setInterval(() => setNow(Date.now()), 250);
    return () => clearInterval(h);
  }, [timed]);
  if (!t.live || !room) return null;
  const hostName = room.members.find((m) => m.id === room.host)?.name || "the host";
  const target = room.next ?? { series, label };
  const current = target.series === series && target.label === label;
  const ready = room.ready.includes(room.you);
  const total = room.members.filter((m) => !room.away.includes(m.id)).length;
  const readyN = room.members.filter((m) => !room.away.includes(m.id) && room.ready.includes(m.id)).length;
  const left = timed ? Math.max(0, Math.ceil((room.deadline! - now) / 1000)) : 0;
  const summary = haveSummary(room, target);
  return (
    <>
      {room.lobby && (
        <div className="together-lobby" role="status" aria-label={`Waiting to read ${[target.series, target.label].filter(Boolean).join(", ") || "together"}`}>
          <LobbyCover series={target.series} label={target.label} current={current} cover={cover} coverFor={coverFor} />
          <div>Up next</div>
          <h2>{target.series}</h2>
          {target.label && target.label !== target.series && <div>{target.label}</div>}
          <div className="together-lobby-members">
            {room.members.slice(0, 8).map((m) => (
              <span key={m.id} title={m.id === room.host ? `${m.name} · host` : `${m.name}${m.have ? ` · ${haveText(m.have).toLowerCase()}` : ""}`}>
                <Avatar m={m} size={30} />
              </span>
            ))}
            {room.members.length > 8 && <span>+{room.members.length - 8}</span>}
          </div>
          {summary && <p>{summary}</p>}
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
