// The drawing overlay over the page area, and its toolbar.
import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type PointerEvent as ReactPointerEvent, type ReactElement } from "react";
import { arrowHead, COLORS, farEnough, fraction, keepShape, MAX_POINTS, STAMPS, type Tool } from "./marks";
import { memberColor } from "./text";
import type { Shape } from "./session";
import type { TogetherView } from "./useTogether";

type Pt = [number, number];
const OUTLINE = "rgba(0,0,0,0.45)";

function ShapeView({ s, w, h }: { s: Pick<Shape, "kind" | "color" | "pts" | "text">; w: number; h: number }) {
  const p = s.pts.map(([x, y]) => [x * w, y * h] as Pt);
  if (!p.length) return null;
  const line = p.map((q) => q.join(",")).join(" ");
  const [a, b] = [p[0], p[p.length - 1]];
  if (s.kind === "stamp")
    return (
      <text x={a[0]} y={a[1]} fontSize={34} textAnchor="middle" dominantBaseline="central" style={{ filter: "drop-shadow(0 1px 2px #000a)" }}>
        {s.text}
      </text>
    );
  if (s.kind === "marker") return <polyline points={line} fill="none" stroke={s.color} strokeOpacity={0.38} strokeWidth={18} strokeLinecap="round" strokeLinejoin="round" />;
  const both = (el: (stroke: string, width: number) => ReactElement) => (
    <>
      {el(OUTLINE, s.kind === "arrow" ? 7 : 6.5)}
      {el(s.color, s.kind === "arrow" ? 4 : 3.5)}
    </>
  );
  if (s.kind === "pen") return both((c, wd) => <polyline points={line} fill="none" stroke={c} strokeWidth={wd} strokeLinecap="round" strokeLinejoin="round" />);
  if (s.kind === "arrow") {
    const [h1, h2] = arrowHead(a, b);
    const d = `M${a} L${b} M${h1} L${b} L${h2}`;
    return both((c, wd) => <path d={d} fill="none" stroke={c} strokeWidth={wd} strokeLinecap="round" strokeLinejoin="round" />);
  }
  const x = Math.min(a[0], b[0]);
  const y = Math.min(a[1], b[1]);
  const bw = Math.abs(b[0] - a[0]);
  const bh = Math.abs(b[1] - a[1]);
  if (s.kind === "ellipse") return both((c, wd) => <ellipse cx={x + bw / 2} cy={y + bh / 2} rx={bw / 2} ry={bh / 2} fill="none" stroke={c} strokeWidth={wd} />);
  return both((c, wd) => <rect x={x} y={y} width={bw} height={bh} rx={3} fill="none" stroke={c} strokeWidth={wd} />);
}

export interface DrawState {
  tool: Tool | null;
  setTool: (t: Tool | null) => void;
  color: string | null;
  setColor: (c: string | null) => void;
  stamp: string;
  setStamp: (s: string) => void;
  shown: boolean;
  setShown: (s: boolean) => void;
}

export function useDrawState(t: TogetherView): DrawState {
  const [tool, setTool] = useState<Tool | null>(null);
  const [color, setColor] = useState<string | null>(null);
  const [stamp, setStamp] = useState("❗");
  const [shown, setShown] = useState(true);
  const may = t.live && t.session.canDraw();
  useEffect(() => {
    if (!may) setTool(null);
  }, [may]);
  return { tool, setTool, color, setColor, stamp, setStamp, shown, setShown };
}

// The box around the page images on screen (the streamed ones while
// watching), relative to the reader; null for the whole reading area.
const PAGES = ".together-stream-pages img, .reader-pagebox img, .reader-book img";
type Area = { left: number; top: number; width: number; height: number } | null;

function pageArea(reader: HTMLElement): Area {
  const imgs = [...reader.querySelectorAll<HTMLImageElement>(PAGES)].filter((i) => i.getBoundingClientRect().width > 0);
  const streamed = imgs.filter((i) => i.closest(".together-stream-pages"));
  const shown = streamed.length ? streamed : imgs;
  if (!shown.length) return null;
  const rs = shown.map((i) => i.getBoundingClientRect());
  const base = reader.getBoundingClientRect();
  const left = Math.min(...rs.map((r) => r.left));
  const top = Math.min(...rs.map((r) => r.top));
  return { left: left - base.left, top: top - base.top, width: Math.max(...rs.map((r) => r.right)) - left, height: Math.max(...rs.map((r) => r.bottom)) - top };
}

const sameArea = (a: Area, b: Area) => (a && b ? a.left === b.left && a.top === b.top && a.width === b.width && a.height === b.height : a === b);

export function DrawOverlay({ t, d, spread }: { t: TogetherView; d: DrawState; spread: boolean }) {
  const box = useRef<HTMLDivElement | null>(null);
  const [size, setSize] = useState({ w: 1, h: 1 });
  const [area, setArea] = useState<Area>(null);
  // follows the pages: on each page, on loads and on resizing
  const pageKey = t.session.markKey();
  useLayoutEffect(() => {
    const reader = box.current?.parentElement;
    if (!reader) return;
    const next = pageArea(reader);
    setArea((cur) => (sameArea(cur, next) ? cur : next));
  }, [pageKey, spread, t.live, d.tool]);
  useEffect(() => {
    const reader = box.current?.parentElement;
    if (!reader) return;
    // a frame later: the page's own load handler sizes its box after ours runs
    let frame = 0;
    const again = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        const next = pageArea(reader);
        setArea((cur) => (sameArea(cur, next) ? cur : next));
      });
    };
    const boxes = typeof ResizeObserver !== "undefined" ? new ResizeObserver(again) : null;
    // the images too: a sliding page's image is drawn at the picture's size
    // and grows back to its box when the slide ends, inside an unchanged box
    const watch = () => reader.querySelectorAll(`.reader-pagebox, .reader-book, .together-stream-pages, ${PAGES}`).forEach((el) => boxes?.observe(el));
    watch();
    const onLoad = () => {
      watch();
      again();
    };
    reader.addEventListener("load", onLoad, true);
    window.addEventListener("resize", again);
    return () => {
      cancelAnimationFrame(frame);
      boxes?.disconnect();
      reader.removeEventListener("load", onLoad, true);
      window.removeEventListener("resize", again);
    };
  }, [t.live]);
  const [draft, setDraft] = useState<{ kind: Tool; pts: Pt[] } | null>(null);
  const room = t.state.room;
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setSize({ w: el.clientWidth || 1, h: el.clientHeight || 1 });
    measure();
    const ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(measure) : null;
    ro?.observe(el);
    return () => ro?.disconnect();
  }, [t.live]);
  if (!t.live || !room) return null;
  const key = t.session.markKey();
  const marks = t.session.pageMarks(key);
  const pings = t.state.pings.filter((p) => p.key === key);
  const color = d.color ?? memberColor(room.you);
  const at = (e: ReactPointerEvent): Pt => {
    const r = box.current!.getBoundingClientRect();
    return [fraction((e.clientX - r.left) / Math.max(1, r.width)), fraction((e.clientY - r.top) / Math.max(1, r.height))];
  };
  const active = !!d.tool;
  return (
    <div
      ref={box}
      className={`together-draw${active ? " drawing" : ""}`}
      data-testid="together-draw"
      style={area ? ({ inset: "auto", ...area } as CSSProperties) : undefined}
      onPointerDown={(e) => {
        if (!d.tool || e.button !== 0) return;
        e.stopPropagation();
        const p = at(e);
        if (d.tool === "ping") return t.session.ping(p[0], p[1], color);
        if (d.tool === "stamp") return t.session.addMark({ kind: "stamp", color, pts: [p], text: d.stamp, ...(spread ? { span: 2 } : {}) });
        (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
        setDraft({ kind: d.tool, pts: [p, p] });
      }}
      onPointerMove={(e) => {
        if (!draft) return;
        const p = at(e);
        if (draft.kind === "pen" || draft.kind === "marker") {
          const pts = draft.pts.length === 2 && draft.pts[0] === draft.pts[1] ? [draft.pts[0]] : draft.pts;
          if (pts.length < MAX_POINTS && farEnough(pts[pts.length - 1], p, size.w, size.h)) setDraft({ ...draft, pts: [...pts, p] });
        } else setDraft({ ...draft, pts: [draft.pts[0], p] });
      }}
      onPointerUp={() => {
        if (draft && keepShape(draft.kind, draft.pts, size.w, size.h)) t.session.addMark({ kind: draft.kind, color, pts: draft.pts, ...(spread ? { span: 2 } : {}) });
        setDraft(null);
      }}
      onPointerCancel={() => setDraft(null)}
      onClick={(e) => active && e.stopPropagation()}
    >
      <svg width={size.w} height={size.h}>
        {d.shown && marks.map((s) => <ShapeView key={s.id} s={s} w={size.w} h={size.h} />)}
        {draft && <ShapeView s={{ kind: draft.kind, color, pts: draft.pts }} w={size.w} h={size.h} />}
        {pings.map((p) => (
          <g key={p.at} className="together-ping">
            <circle cx={p.x * size.w} cy={p.y * size.h} r={6} fill={p.color} />
            <circle className="together-ring" cx={p.x * size.w} cy={p.y * size.h} r={8} fill="none" stroke={p.color} strokeWidth={3} />
          </g>
        ))}
      </svg>
    </div>
  );
}

const TOOLS: [Tool, string][] = [
  ["pen", "Pen"],
  ["marker", "Highlighter"],
  ["arrow", "Arrow"],
  ["ellipse", "Circle"],
  ["rect", "Box"],
  ["ping", "Point at something"],
];

export function DrawToolbar({ t, d }: { t: TogetherView; d: DrawState }) {
  const [stamps, setStamps] = useState(false);
  useEffect(() => {
    if (!d.tool) return;
    const onKey = (e: KeyboardEvent) => {
      const el = e.target as HTMLElement | null;
      if (el && /^(INPUT|SELECT|TEXTAREA)$/.test(el.tagName)) return;
      if (e.key === "Escape") d.setTool(null);
      else if ((e.key === "z" || e.key === "Z") && (e.ctrlKey || e.metaKey)) t.session.undoMark();
      else return;
      e.preventDefault();
      e.stopImmediatePropagation();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [d, t.session]);
  if (!d.tool) return null;
  return (
    <div className="together-tools" role="toolbar" aria-label="Drawing tools">
      {TOOLS.map(([tool, label]) => (
        <button key={tool} type="button" aria-label={label} title={label} aria-pressed={d.tool === tool} onClick={() => d.setTool(tool)}>
          {label}
        </button>
      ))}
      <button type="button" aria-label={`Stamp ${d.stamp}`} title="Stamps" aria-pressed={d.tool === "stamp"} onClick={() => (d.setTool("stamp"), setStamps(!stamps))}>
        {d.stamp}
      </button>
      {stamps &&
        STAMPS.map((s) => (
          <button key={s} type="button" onClick={() => (d.setStamp(s), setStamps(false))}>
            {s}
          </button>
        ))}
      {COLORS.map((c) => (
        <button key={c} type="button" aria-label={`Colour ${c}`} title="Colour" aria-pressed={d.color === c} style={{ background: c }} onClick={() => d.setColor(c)} />
      ))}
      <button type="button" title="Undo my last mark (⌘Z)" onClick={() => t.session.undoMark()}>
        Undo my last mark
      </button>
      <button type="button" onClick={() => t.session.clearMarks(false)}>
        Clear my marks on this page
      </button>
      {t.isHost && (
        <button type="button" title="Clear everyone's marks on this page" onClick={() => t.session.clearMarks(true)}>
          Clear all
        </button>
      )}
      <button type="button" onClick={() => d.setShown(!d.shown)}>
        {d.shown ? "Hide drawings" : "Show drawings"}
      </button>
      <button type="button" title="Stop drawing (Esc)" onClick={() => d.setTool(null)}>
        Done
      </button>
    </div>
  );
}
