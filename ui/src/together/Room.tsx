// The panel while in a room: the room's rows and settings, the readers, what
// each has, help for a missing volume, page controls, and the two tabs.
import { useEffect, useRef, useState } from "react";
import { memberColor } from "./text";
import { haveSummary, haveText, sinceText, wantText } from "./roomText";
import { Chat } from "./Chat";
import { UpNext } from "./UpNext";
import type { Member, Room } from "./session";
import type { PanelProps } from "./panelTypes";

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

const secsText = (s: number) => (s < 60 ? `${s} s` : `${s / 60} min`);

export function Avatar({ m, size }: { m: Pick<Member, "id" | "name" | "avatar">; size: number }) {
  const [bad, setBad] = useState(false);
  const style = { width: size, height: size, background: memberColor(m.id), fontSize: size / 2 };
  return m.avatar && !bad ? (
    <img className="together-avatar" src={m.avatar} alt="" style={style} onError={() => setBad(true)} />
  ) : (
    <span className="together-avatar" aria-hidden="true" style={style} data-initial={(m.name[0] ?? "?").toUpperCase()} />
  );
}

export function RoomView(p: PanelProps & { room: Room }) {
  const { t, room, streaming } = p;
  const s = t.session;
  const host = t.isHost;
  const hostMember = room.members.find((m) => m.id === room.host);
  const hostName = hostMember?.name || "the host";
  const HostName = hostMember?.name || "The host";
  const readyCount = room.members.filter((m) => !room.away.includes(m.id) && room.ready.includes(m.id)).length;
  const readyTotal = room.members.filter((m) => !room.away.includes(m.id)).length;
  const secsList = [...new Set([...SECONDS, room.secs])].sort((a, b) => a - b);
  const decides = host ? "" : " · the host decides";
  const target = s.haveTarget();
  const canStream = room.stream && !room.public && !!streaming?.supported;
  const [tab, setTabState] = useState<"chat" | "next">(p.tab ?? "chat");
  const curTab = p.tab ?? tab;
  const setTab = (v: "chat" | "next") => (p.setTab ? p.setTab(v) : setTabState(v));
  const nextCount = room.queue.length + room.suggestions.length;
  return (
    <div className="together-room">
      <RoomRows {...p} />
      {room.lobby && (
        <div className="together-card together-lobby-card">
          <strong>Lobby · {room.members.length} here</strong>
          {host ? (
            <>
              <p>
                {room.members.length > 1
                  ? "Everyone in? Start when you're ready — their readers jump to your page."
                  : "Share the code and wait for your friends. The pages stay put until you start."}
              </p>
              <button type="button" className="together-primary" onClick={() => s.setLobby(false)}>
                Start reading
              </button>
            </>
          ) : (
            <p>Waiting for {hostName} to start reading. Say hi in the chat meanwhile.</p>
          )}
        </div>
      )}
      <Members {...p} />
      {target && haveSummary(room, target) && <p className="together-have">{haveSummary(room, target)}</p>}
      {!host && <MissingCards {...p} hostName={HostName} canStream={canStream} />}
      {host && <WantCards {...p} />}
      {!room.lobby && <StatusLine {...p} hostName={hostMember?.name || ""} />}
      <fieldset className="together-choice">
        <legend>Turning pages{decides}</legend>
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
        <legend>Pages{decides}</legend>
        {LAYOUTS.map((l) => (
          <button key={l.label} type="button" aria-pressed={room.layout === l.v} disabled={!host} onClick={() => s.setLayout(l.v)}>
            {l.label}
          </button>
        ))}
        <p>{LAYOUTS.find((l) => l.v === room.layout)?.tip}</p>
      </fieldset>
      <fieldset className="together-choice">
        <legend>Getting the pages{decides}</legend>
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
      </fieldset>
      <div className="together-actions">
        {p.draw &&
          (s.canDraw() ? (
            <button type="button" onClick={() => p.draw!.setTool(p.draw!.tool ? null : "pen")}>
              {p.draw.tool ? "Stop drawing" : "Draw on the page"}
            </button>
          ) : (
            <button type="button" disabled title={room.drawOn ? "The host turned drawing off for you" : "The host turned drawing off"}>
              Drawing is off
            </button>
          ))}
        <button type="button" onClick={() => s.leave()}>
          Leave
        </button>
      </div>
      <div className="together-tabs" role="tablist">
        <button type="button" role="tab" aria-selected={curTab === "chat"} onClick={() => setTab("chat")}>
          {room.chatOn ? "Chat" : "Chat · off"}
        </button>
        <button type="button" role="tab" aria-selected={curTab === "next"} onClick={() => setTab("next")}>
          Up next{nextCount ? ` ${nextCount}` : ""}
        </button>
      </div>
      {curTab === "chat" ? <Chat {...p} room={room} /> : <UpNext {...p} room={room} />}
    </div>
  );
}

// The room, code and settings rows.
function RoomRows({ t, room }: PanelProps & { room: Room }) {
  const s = t.session;
  const host = t.isHost;
  const [now, setNow] = useState(Date.now());
  const [copied, setCopied] = useState(false);
  const [settings, setSettings] = useState(false);
  const [passForm, setPassForm] = useState(false);
  const [pass, setPass] = useState("");
  const [confirmClose, setConfirmClose] = useState(false);
  useEffect(() => {
    const h = setInterval(() => setNow(Date.now()), 30000);
    return () => clearInterval(h);
  }, []);
  useEffect(() => {
    if (!copied) return;
    const h = setTimeout(() => setCopied(false), 1500);
    return () => clearTimeout(h);
  }, [copied]);
  return (
    <>
      <div className="together-row">
        <span>Room</span>
        {room.locked && (
          <span className="together-lock" title="Password protected" aria-label="Password protected">
            🔒
          </span>
        )}
        {room.public && <span className="together-tag">Public</span>}
        {!room.lobby && (
          <span className="together-since" title="Reading together for">
            {sinceText(now - room.startedAt)}
          </span>
        )}
      </div>
      <div className="together-code">
        <strong data-testid="together-code">{room.code}</strong>
        <button
          type="button"
          aria-label={copied ? "Code copied" : "Copy the room code"}
          title="Copy the code"
          onClick={() => {
            void navigator.clipboard?.writeText(room.code).catch(() => {});
            setCopied(true);
          }}
        >
          {copied ? "✓ Copied" : "Copy"}
        </button>
        {host && (
          <button type="button" aria-label="Room settings" aria-expanded={settings} onClick={() => setSettings(!settings)}>
            ⚙
          </button>
        )}
      </div>
      {host && settings && (
        <div className="together-settings">
          {!room.locked && (
            <label className="together-switch">
              <input type="checkbox" checked={room.public} onChange={(e) => s.setPublic(e.target.checked)} />
              Public room
              <small>Listed in Social: anyone can join.</small>
            </label>
          )}
          <label className="together-switch">
            <input type="checkbox" checked={room.drawOn} onChange={(e) => s.setDrawOn(e.target.checked)} />
            Drawing
            <small>{room.drawOn ? "Everyone can draw and point on the page." : "Only you can draw. Everyone's drawings stay."}</small>
          </label>
          <div className="together-setting">
            <span>Password</span>
            <small>{room.locked ? "New readers need it to join." : "No password on the room."}</small>
            {!passForm && (
              <button type="button" onClick={() => setPassForm(true)}>
                {room.locked ? "Change" : "Add"}
              </button>
            )}
          </div>
          {passForm && (
            <form
              className="together-passform"
              onSubmit={(e) => {
                e.preventDefault();
                if (!pass.trim()) return;
                s.setPassword(pass);
                setPass("");
                setPassForm(false);
              }}
            >
              <input
                type="password"
                aria-label={room.locked ? "New password" : "Password"}
                placeholder={room.locked ? "New password" : "Password"}
                maxLength={64}
                value={pass}
                autoFocus
                onChange={(e) => setPass(e.target.value)}
              />
              <button type="submit" disabled={!pass.trim()}>
                Save
              </button>
              {room.locked && (
                <button
                  type="button"
                  onClick={() => {
                    s.setPassword("");
                    setPassForm(false);
                  }}
                >
                  Remove
                </button>
              )}
              <small>Readers already here stay.</small>
            </form>
          )}
          {!room.lobby && !confirmClose && (
            <div className="together-setting">
              <span>Lobby</span>
              <small>Pause the pages and wait for someone.</small>
              <button type="button" onClick={() => s.setLobby(true)}>
                Back to lobby
              </button>
            </div>
          )}
          {confirmClose ? (
            <div className="together-setting">
              <span>Close the room for everyone?</span>
              <button type="button" onClick={() => setConfirmClose(false)}>
                Cancel
              </button>
              <button type="button" className="together-danger" onClick={() => s.closeRoom()}>
                Close room
              </button>
            </div>
          ) : (
            <button type="button" className="together-link" onClick={() => setConfirmClose(true)}>
              Close the room for everyone
            </button>
          )}
        </div>
      )}
    </>
  );
}

function Members({ t, room, openProfile }: PanelProps & { room: Room }) {
  const s = t.session;
  const host = t.isHost;
  const [menu, setMenu] = useState("");
  const [removing, setRemoving] = useState("");
  const [now] = useState(Date.now());
  const target = s.haveTarget();
  return (
    <ul className="together-members" aria-label="Readers">
      {room.members.map((m) => {
        const me = m.id === room.you;
        const isHost = m.id === room.host;
        const away = room.away.includes(m.id);
        const tip = isHost ? `${m.name} turns the pages` : away ? `${m.name} is away — the room doesn't wait for them` : m.name;
        const menuOpen = menu === m.id;
        return (
          <li key={m.id} title={`${tip} · here ${sinceText(now - m.since)}`}>
            <Avatar m={m} size={22} />
            {room.mode === "ready" && !away && <span className={`together-dot${room.ready.includes(m.id) ? " ready" : ""}`}>{room.ready.includes(m.id) ? "ready" : "reading"}</span>}
            {m.user && openProfile ? (
              <button type="button" className="together-link" title={me ? "Open your profile" : `Open ${m.user}'s profile`} onClick={() => openProfile(m.user!)}>
                {m.name}
              </button>
            ) : (
              <span>{m.name}</span>
            )}
            {me && " (you)"}
            {isHost && <span className="together-tag">Host</span>}
            {away && <span className="together-tag">Away</span>}
            {target && !isHost && m.have && <span className="together-has">{haveText(m.have)}</span>}
            {room.noChat.includes(m.id) && <span className="together-bar-mark">Can't chat</span>}
            {room.noDraw.includes(m.id) && <span className="together-bar-mark">Can't draw</span>}
            {host && room.mode === "ready" && !me && (
              <button
                type="button"
                title={away ? `${m.name} is back: wait for them again` : `Mark ${m.name} away so the room doesn't wait for them`}
                onClick={() => s.markAway(m.id, !away)}
              >
                {away ? "Back" : "Away"}
              </button>
            )}
            {host && !isHost && m.id !== room.owner && (
              <button type="button" aria-label={`What ${m.name} can do`} aria-expanded={menuOpen} onClick={() => setMenu(menuOpen ? "" : m.id)}>
                ⋯
              </button>
            )}
            {menuOpen && (
              <div className="together-menu" role="group" aria-label={`What ${m.name} can do`}>
                <label className="together-switch">
                  <input type="checkbox" checked={!room.noChat.includes(m.id)} onChange={(e) => s.restrict(m.id, { chat: !e.target.checked })} />
                  Chat
                  <small>{room.noChat.includes(m.id) ? `${m.name} can read the chat, not post.` : `${m.name} can post in the chat.`}</small>
                </label>
                <label className="together-switch">
                  <input type="checkbox" checked={!room.noDraw.includes(m.id)} disabled={!room.drawOn} onChange={(e) => s.restrict(m.id, { draw: !e.target.checked })} />
                  Draw
                  <small>
                    {!room.drawOn ? "Drawing is off for the room." : room.noDraw.includes(m.id) ? `${m.name} can see drawings, not add any.` : `${m.name} can draw and point.`}
                  </small>
                </label>
                <div className="together-setting">
                  <span>Remove from the room</span>
                  <small>They can't come back to it.</small>
                  {removing === m.id ? (
                    <RemoveButton
                      name={m.name}
                      kick={() => {
                        s.kick(m.id);
                        setMenu("");
                        setRemoving("");
                      }}
                      cancel={() => setRemoving("")}
                    />
                  ) : (
                    <button type="button" onClick={() => setRemoving(m.id)}>
                      Remove
                    </button>
                  )}
                </div>
              </div>
            )}
          </li>
        );
      })}
    </ul>
  );
}

// Focused at once; losing focus cancels the removal.
function RemoveButton({ name, kick, cancel }: { name: string; kick: () => void; cancel: () => void }) {
  const ref = useRef<HTMLButtonElement | null>(null);
  useEffect(() => ref.current?.focus(), []);
  return (
    <button ref={ref} type="button" className="together-danger" onClick={kick} onBlur={cancel}>
      Remove {name}
    </button>
  );
}

function DownloadBlock({ t }: PanelProps) {
  const s = t.session;
  const have = t.state.have;
  const target = s.haveTarget();
  const label = target?.label || "";
  if (have?.state === "ready") return null;
  if (have?.state === "downloading") {
    const pct = Math.round((have.progress ?? 0) * 100);
    return (
      <div className="together-download">
        Downloading {label || target?.series}… {pct}%
        <span className="together-progress">
          <span style={{ width: `${pct}%` }} />
        </span>
      </div>
    );
  }
  if (!s.canDownload()) return null;
  const busy = t.state.getting === "busy";
  return (
    <div className="together-download">
      <button type="button" disabled={busy} onClick={() => void s.downloadVolume()}>
        {busy ? "Starting the download…" : label ? `Download ${label}` : "Download it"}
      </button>
      {t.state.getting && !busy && <p>{t.state.getting}</p>}
    </div>
  );
}

function MissingCards(p: PanelProps & { room: Room; hostName: string; canStream: boolean }) {
  const { t, room, hostName, canStream, watching, setWatching, streaming } = p;
  const s = t.session;
  const target = s.haveTarget();
  if (room.lobby) {
    if (!target || t.state.have?.state === "ready") return null;
    const label = target.label || target.series;
    return canStream ? (
      <div className="together-card">You don't have {label}, and you don't need it: {hostName} shares their pages, and you can read them when reading starts.</div>
    ) : (
      <div className="together-card">
        You don't have {label} yet. Get it now and you'll be on {hostName}'s page when reading starts.
        <DownloadBlock {...p} />
      </div>
    );
  }
  if (!t.state.missing || !t.state.hostPos) return null;
  const want = t.state.want;
  const asking = want?.status === "asked" || want?.status === "sending";
  return (
    <div className="together-card" data-testid="together-missing">
      <p>
        {hostName} is reading {t.state.hostPos.series}, which isn't in your library.{" "}
        {canStream ? `${hostName} shares their pages: read them here.` : "Each reader reads their own copy — get it and you'll land on their page."}
      </p>
      {!canStream && <DownloadBlock {...p} />}
      {canStream &&
        setWatching &&
        (watching ? (
          <p>
            {streaming?.status === "live" ? `Reading ${hostName}'s pages.` : streaming?.status === "connecting" ? "Connecting…" : "Not connected."}{" "}
            <button type="button" onClick={() => setWatching(false)}>
              Stop
            </button>
          </p>
        ) : (
          <>
            <button type="button" className="together-primary" onClick={() => setWatching(true)}>
              Read {hostName}'s pages
            </button>
            <small>Connects straight to {hostName}'s device, so you can each see the other's IP address.</small>
          </>
        ))}
      <div className="together-actions">
        <button type="button" disabled={asking} onClick={() => void s.askForVolume()}>
          Ask {hostName} to send it
        </button>
        <button type="button" title="Look in your library again" onClick={() => s.follow()}>
          Try again
        </button>
      </div>
      {want && <p className="together-want">{wantText(want.status, want.name, hostName)}</p>}
    </div>
  );
}

function WantCards({ t }: PanelProps) {
  const s = t.session;
  const busy = t.state.answering;
  return (
    <>
      {t.state.wants.map((w) => (
        <div key={w.id} className="together-card">
          {w.name} doesn't have {w.item.label || w.item.series} and asks you to send it with Varnel Share (you need to be on the same Wi-Fi).
          <div className="together-actions">
            <button type="button" disabled={!!busy} onClick={() => void s.answerWant(w)}>
              {busy === w.id ? "Sending…" : "Send it"}
            </button>
            <button type="button" disabled={!!busy} onClick={() => s.replyWant(w, "declined")}>
              Not now
            </button>
          </div>
        </div>
      ))}
    </>
  );
}

function StatusLine({ t, room, hostName, position }: PanelProps & { room: Room; hostName: string }) {
  const s = t.session;
  const others = room.members.length - 1;
  const hp = t.state.hostPos;
  const meAway = room.away.includes(room.you);
  let line: React.ReactNode = null;
  if (t.isHost) line = `You turn the pages${others > 0 ? ` for ${others}` : ""}.`;
  else if (t.state.missing) line = null;
  else if (s.opening()) line = `Opening ${s.opening()}…`;
  else if (hp && position && s.seriesMismatch() && !t.state.following)
    line = (
      <>
        {hostName || "The host"} is reading {hp.series}.{" "}
        <button type="button" onClick={() => s.follow()}>
          Follow
        </button>
      </>
    );
  else if (t.state.following) line = `Following ${hostName || "the host"}${hp ? ` · page ${hp.page + 1}` : ""}.`;
  else
    line = (
      <>
        You're on your own page.{" "}
        <button type="button" onClick={() => s.follow()}>
          Follow {hostName || "host"}
        </button>
      </>
    );
  return (
    <div className="together-status">
      {line && <p>{line}</p>}
      {!t.isHost && meAway && <p>The host marked you away, so the room isn't waiting for you. Press next when you're back.</p>}
    </div>
  );
}
