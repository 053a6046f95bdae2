// The player's two homes (a widget in the title bar, or a floating pill
// over the page) and the floating YouTube video tile.
import { GripVertical, Maximize2, Minimize2, Pause, Play, SkipBack, SkipForward, X } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type CSSProperties } from "react";
import { music as keys } from "../model/keys";
import { onWindowEvent, sendWindowEvent, WindowEvents } from "../model/windowEvents";
import { hasPanelAnchor, onAnchorsChange, registerAnchor } from "./frame";
import { MusicPanel } from "./MusicPanel";
import { plural } from "./albums";
import { clampTile, draggedTile, type TilePlace } from "./tile";
import { musicPlayer } from "./player";
import { Art } from "./rows";
import { useMusic } from "./useMusic";

export type Dock = "titlebar" | "float";
export const readDock = (): Dock => (keys.dock.get() === "float" ? "float" : "titlebar");

export function useDock(): [Dock, (d: Dock) => void] {
  const [dock, setDock] = useState(readDock);
  useEffect(() => onWindowEvent(WindowEvents.musicDockChanged, () => setDock(readDock())), []);
  const set = useCallback((d: Dock) => {
    keys.dock.set(d);
    setDock(d);
    sendWindowEvent(WindowEvents.musicDockChanged, d);
  }, []);
  return [dock, set];
}

function Progress() {
  const s = useMusic();
  const pct = s.duration > 0 ? Math.min(100, (s.time / s.duration) * 100) : 0;
  return (
    <span className="mp-progress" aria-hidden="true">
      <span style={{ width: `${pct}%` }} />
    </span>
  );
}

function Transport() {
  const s = useMusic();
  const p = musicPlayer();
  const cur = p.current();
  return (
    <>
      <button type="button" className="icon-btn" aria-label="Previous" title="Previous" disabled={!cur} onClick={() => p.skipPrevious()}>
        <SkipBack size={16} />
      </button>
      <button type="button" className="icon-btn" aria-label={s.playing ? "Pause" : "Play"} title={s.playing ? "Pause" : "Play"} disabled={!cur && !s.tracks.length} onClick={() => p.togglePlay()}>
        {s.playing ? <Pause size={16} /> : <Play size={16} />}
      </button>
      <button type="button" className="icon-btn" aria-label="Next" title="Next" disabled={!cur} onClick={() => p.skipNext(false)}>
        <SkipForward size={16} />
      </button>
    </>
  );
}

export function TitleBarMusic({ dock, setDock }: { dock: Dock; setDock(d: Dock): void }) {
  const s = useMusic();
  const p = musicPlayer();
  const [open, setOpen] = useState(false);
  const wrap = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (!open) return;
    const down = (e: PointerEvent) => {
      if (wrap.current && !wrap.current.contains(e.target as Node)) setOpen(false);
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        setOpen(false);
        button.current?.focus();
      }
    };
    document.addEventListener("pointerdown", down);
    window.addEventListener("keydown", key);
    return () => {
      document.removeEventListener("pointerdown", down);
      window.removeEventListener("keydown", key);
    };
  }, [open]);
  if (dock !== "titlebar") return null;
  const cur = p.current();
  const setUp = s.folders.length > 0 || s.ytSaved.length > 0;
  const tip = cur ? (cur.artist ? `${cur.title} — ${cur.artist}` : cur.title) : setUp ? "Music" : "Set up Music";
  return (
    <div className="mp-widget" ref={wrap}>
      <button type="button" ref={button} className="mp-widget-main" title={tip} aria-label={tip} aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <Art src={cur?.art ?? ""} size={22} />
        <span className="mp-widget-text">
          <span className="mp-title">{cur?.title ?? "Music"}</span>
          <span className="mp-line">{cur?.artist || (setUp ? "" : "Choose a folder")}</span>
        </span>
        <Progress />
      </button>
      {setUp && <Transport />}
      {open && (
        <div className="mp-pop">
          <MusicPanel onClose={() => setOpen(false)} dockToggle={{ label: "Float the player over the page", onClick: () => setDock("float") }} />
        </div>
      )}
    </div>
  );
}

interface Place {
  left: number;
  bottom: number;
}
const MARGIN = 12;

function readPlace(): Place {
  const v = keys.pos.get();
  return typeof v.left === "number" && typeof v.bottom === "number" ? { left: v.left, bottom: v.bottom } : { left: 16, bottom: 16 };
}

export function FloatingPlayer({ dock, setDock, hidden }: { dock: Dock; setDock(d: Dock): void; hidden: boolean }) {
  const s = useMusic();
  const p = musicPlayer();
  const [place, setPlace] = useState(readPlace);
  const [mini, setMini] = useState(keys.mini.get);
  const [open, setOpen] = useState(false);
  const drag = useRef<{ x: number; y: number; start: Place; moved: boolean } | null>(null);
  const justDragged = useRef(false);
  if (dock !== "float" || hidden) return null;
  const w = mini ? 52 : 340,
    h = mini ? 52 : 46;
  const area = { w: window.innerWidth, h: window.innerHeight };
  const clampPlace = (pl: Place): Place => ({
    left: Math.max(MARGIN, Math.min(area.w - w - MARGIN, pl.left)),
    bottom: Math.max(MARGIN, Math.min(area.h - h - MARGIN, pl.bottom)),
  });
  const at = clampPlace(place);
  const store = (pl: Place) => {
    const c = clampPlace(pl);
    setPlace(c);
    keys.pos.set({ ...c });
  };
  const onDown = (e: React.PointerEvent, grip: boolean) => {
    drag.current = { x: e.clientX, y: e.clientY, start: at, moved: grip };
    (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
  };
  const onMove = (e: React.PointerEvent) => {
    const d = drag.current;
    if (!d) return;
    const dx = e.clientX - d.x,
      dy = e.clientY - d.y;
    if (!d.moved && Math.hypot(dx, dy) < 5) return;
    d.moved = true;
    setPlace(clampPlace({ left: d.start.left + dx, bottom: d.start.bottom - dy }));
  };
  const onUp = () => {
    const d = drag.current;
    drag.current = null;
    if (d?.moved) {
      justDragged.current = true;
      store(place);
      setTimeout(() => (justDragged.current = false), 0);
    }
  };
  const keyMove = (e: React.KeyboardEvent) => {
    const step = e.shiftKey ? 64 : 16;
    const moves: Record<string, [number, number]> = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, step], ArrowDown: [0, -step] };
    const m = moves[e.key];
    if (!m) return;
    e.preventDefault();
    store({ left: at.left + m[0], bottom: at.bottom + m[1] });
  };
  const toggleMini = (to: boolean) => {
    const nw = to ? 52 : 340,
      nh = to ? 52 : 46;
    const right = at.left + w / 2 > area.w / 2;
    const top = area.h - at.bottom - h / 2 < area.h / 2;
    const next = { left: right ? at.left + w - nw : at.left, bottom: top ? at.bottom + h - nh : at.bottom };
    keys.mini.set(to);
    setMini(to);
    store(next);
  };
  const cur = p.current();
  const mid = { x: at.left + w / 2, y: area.h - at.bottom - h / 2 };
  const below = mid.y < area.h / 2;
  const alignRight = mid.x > area.w / 2;
  const panelStyle: CSSProperties = {
    position: "absolute",
    maxHeight: Math.max(220, (below ? at.bottom : area.h - at.bottom - h) - 8 - MARGIN),
    [below ? "top" : "bottom"]: h + 8,
    [alignRight ? "right" : "left"]: 0,
  };
  const info = cur
    ? cur.artist || "Unknown artist"
    : s.folders.length === 0 && !s.ytSaved.length
      ? "Choose a folder"
      : s.scanning
        ? "Scanning…"
        : plural(s.tracks.length, "song");
  const pct = s.duration > 0 ? Math.min(1, s.time / s.duration) : 0;
  return (
    <div className="mp-float" data-mini={mini ? "1" : "0"} data-panel={open ? (below ? "below" : "above") + (alignRight ? "-right" : "-left") : undefined} style={{ left: at.left, bottom: at.bottom, width: w, height: h }} onPointerMove={onMove} onPointerUp={onUp}>
      {mini ? (
        <>
          <button
            type="button"
            className="mp-disc"
            aria-label="Make the music player bigger"
            title="Make the music player bigger"
            style={{ background: `conic-gradient(var(--accent, #6cf) ${pct * 360}deg, transparent 0)` }}
            onPointerDown={(e) => onDown(e, false)}
            onKeyDown={keyMove}
            onDoubleClick={() => store({ left: 16, bottom: 16 })}
            onClick={() => !justDragged.current && toggleMini(false)}
          >
            <Art src={cur?.art ?? ""} size={40} />
          </button>
          <button type="button" className="icon-btn mp-disc-play" aria-label={s.playing ? "Pause" : "Play"} onClick={() => p.togglePlay()}>
            {s.playing ? <Pause size={16} /> : <Play size={16} />}
          </button>
        </>
      ) : (
        <>
          <button
            type="button"
            className="mp-grip"
            aria-label="Move the music player"
            title="Drag to move · double-click to put it back"
            onPointerDown={(e) => onDown(e, true)}
            onKeyDown={keyMove}
            onDoubleClick={() => store({ left: 16, bottom: 16 })}
          >
            <GripVertical size={14} />
          </button>
          <button type="button" className="mp-info" onClick={() => !justDragged.current && setOpen((o) => !o)}>
            <span className="mp-title">{cur?.title ?? "Music"}</span>
            <span className="mp-line">{info}</span>
          </button>
          <Transport />
          <button type="button" className="icon-btn" aria-label="Make the music player smaller" title="Make the music player smaller" onClick={() => toggleMini(true)}>
            <Minimize2 size={14} />
          </button>
          <Progress />
        </>
      )}
      {open && !mini && (
        <div className="mp-pop" style={panelStyle}>
          <MusicPanel onClose={() => setOpen(false)} dockToggle={{ label: "Move the player to the top bar", onClick: () => setDock("titlebar") }} />
        </div>
      )}
    </div>
  );
}

export function VideoTile() {
  const s = useMusic();
  const p = musicPlayer();
  const [panel, setPanel] = useState(hasPanelAnchor);
  const [hiddenUntilPlay, setHidden] = useState(false);
  const [tile, setTile] = useState(() => {
    const v = keys.ytTile.get();
    return {
      right: typeof v.right === "number" ? v.right : 16,
      bottom: typeof v.bottom === "number" ? v.bottom : 16,
      compact: v.compact === true,
    };
  });
  const area = useRef<HTMLDivElement>(null);
  const drag = useRef<{ x: number; y: number; start: TilePlace; moved: boolean } | null>(null);
  useEffect(() => onAnchorsChange(() => setPanel(hasPanelAnchor())), []);
  useEffect(() => {
    if (s.playing) setHidden(false);
  }, [s.playing]);
  const cur = p.current();
  const shown = cur?.source === "youtube" && s.ytOn && !panel && !hiddenUntilPlay;
  useEffect(() => (shown && area.current ? registerAnchor(area.current, "tile") : undefined), [shown]);
  if (!shown) return null;
  const width = tile.compact ? 214 : 356;
  const windowArea = { w: window.innerWidth, h: window.innerHeight };
  const store = (t: typeof tile) => {
    const c = { ...t, ...clampTile(t, width, windowArea) };
    setTile(c);
    keys.ytTile.set(c);
  };
  const onDown = (e: React.PointerEvent) => {
    drag.current = { x: e.clientX, y: e.clientY, start: { right: tile.right, bottom: tile.bottom }, moved: false };
    (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
  };
  const onMove = (e: React.PointerEvent) => {
    const d = drag.current;
    if (!d) return;
    const next = draggedTile(d.start, e.clientX - d.x, e.clientY - d.y, width, windowArea);
    if (!next && !d.moved) return;
    d.moved = true;
    if (next) setTile((t) => ({ ...t, ...next }));
  };
  const onUp = () => {
    const d = drag.current;
    drag.current = null;
    if (d?.moved) store(tile);
  };
  return (
    <div className="mp-tile" style={{ right: tile.right, bottom: tile.bottom, width }}>
      <div className="mp-tile-bar">
        <button
          type="button"
          className="mp-grip"
          aria-label="Move the video"
          onPointerDown={onDown}
          onPointerMove={onMove}
          onPointerUp={onUp}
          onPointerCancel={onUp}
          onKeyDown={(e) => {
            const step = e.shiftKey ? 64 : 16;
            const m: Record<string, [number, number]> = { ArrowLeft: [step, 0], ArrowRight: [-step, 0], ArrowUp: [0, step], ArrowDown: [0, -step] };
            const d = m[e.key];
            if (d) {
              e.preventDefault();
              store({ ...tile, right: tile.right + d[0], bottom: tile.bottom + d[1] });
            }
          }}
          onDoubleClick={() => store({ ...tile, right: 16, bottom: 16 })}
        >
          <GripVertical size={14} />
        </button>
        <button type="button" className="icon-btn" aria-label={tile.compact ? "Make the video bigger" : "Make the video smaller"} onClick={() => store({ ...tile, compact: !tile.compact })}>
          <Maximize2 size={14} />
        </button>
        <button
          type="button"
          className="icon-btn"
          aria-label="Pause and hide the video"
          onClick={() => {
            p.pausePlayback();
            setHidden(true);
          }}
        >
          <X size={15} />
        </button>
      </div>
      <div className="mp-tile-video" ref={area} style={{ height: Math.round((width * 9) / 16) }} />
    </div>
  );
}
