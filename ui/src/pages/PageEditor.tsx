// The full-window page editor: every page of the target as a tile; reorder,
// delete, rotate, split, crop or move pages between volumes, then Save.
// Nothing on disk changes before Save. The rules live in logic.ts.
import { memo, useCallback, useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { Search, X } from "lucide-react";
import { useScrollView } from "../components/virtualRows";
import type { AskConfirm, PushToast } from "../model/notices";
import { errorText } from "../platform";
import { editorInfo, onPageEditProgress, pageTrimSuggest, savePageEdits, type EditorTarget, type PageEditResult } from "./api";
import {
  allDeleted,
  cropFromPoints,
  emptiedSlots,
  isChanged,
  isSpread,
  joinHalves,
  keepList,
  keptCrop,
  makeCover,
  moveTiles,
  moveToEnd,
  moveToSlot,
  pageNumbers,
  plural,
  reverseChosen,
  rotateTiles,
  slotsOf,
  splitTiles,
  splitVolume,
  suggestVolumeName,
  tilesOf,
  toggleDeleted,
  type Crop,
  type PageEditInfo,
  type Slot,
  type Tile,
} from "./logic";
import { GRID, columnsFor, gridHeight, gridLines, lineOf, linesIn, tileAt, tileLeft, tilesIn, type GridLine } from "./grid";
import "./pages.css";

const SPLIT_KEY = "varnel.pages.splitRtl";
const readRtl = () => {
  try {
    return localStorage.getItem(SPLIT_KEY) !== "0";
  } catch {
    return true;
  }
};

type Props = { target: EditorTarget; onClose(): void; onSaved(r: PageEditResult): void; askConfirm: AskConfirm; toast: PushToast };
type Progress = { done: number; total: number };
// `mark`: the tile the drop gap is drawn beside, and on which side.
type Drag = { ids: Set<number>; x: number; y: number; gap: number | null; gapCh: number | null; mark: { i: number; after: boolean } | null };
// In the grid's own coordinates, so the band grows as the grid scrolls.
type Band = { x0: number; y0: number; x1: number; y1: number };
// The grid's inner width and view height, and its scroll offset in steps.
type View = { width: number; height: number; top: number };
const VIEW_STEP = 100;
const NO_VIEW: View = { width: 0, height: 0, top: 0 };
function readGridView(g: HTMLElement): View {
  const css = getComputedStyle(g);
  const width = g.clientWidth - (parseFloat(css.paddingLeft) || 0) - (parseFloat(css.paddingRight) || 0);
  const top = Math.floor(g.scrollTop / VIEW_STEP) * VIEW_STEP - (parseFloat(css.paddingTop) || 0);
  return { width, height: g.clientHeight, top };
}

function Menu({ label, children }: { label: string; children: React.ReactNode }) {
  const [open, setOpen] = useState(false);
  return (
    <div className="pe-menu" onBlur={(e) => !e.currentTarget.contains(e.relatedTarget as Node) && setOpen(false)}>
      <button type="button" className="btn small" aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        {label} ▾
      </button>
      {open && (
        <div className="pe-menu-list" role="menu" onClick={() => setOpen(false)}>
          {children}
        </div>
      )}
    </div>
  );
}

function Item({ onClick, hint, children, disabled }: { onClick(): void; hint?: string; children: React.ReactNode; disabled?: boolean }) {
  return (
    <button type="button" role="menuitem" disabled={disabled} onClick={onClick}>
      <span>{children}</span>
      {hint && <small>{hint}</small>}
    </button>
  );
}

// None for a whole uncropped page: the image fills its box by the style sheet.
function cropStyle(crop: Crop | null, half: string | null) {
  if (!crop && !half) return undefined;
  const [l, t, r, b] = crop ?? [0, 0, 0, 0];
  const hl = half === "right" ? 0.5 : 0;
  const hw = half ? 0.5 : 1;
  const left = hl + l * hw;
  const width = (1 - l - r) * hw;
  const height = 1 - t - b;
  return { width: `${100 / width}%`, height: `${100 / height}%`, left: `${(-left / width) * 100}%`, top: `${(-t / height) * 100}%` };
}

// A thumbnail turned a quarter is scaled to stay inside its box.
function PageImage({ src, tile, aspect }: { src: string; tile: Tile; aspect: number }) {
  const fit = tile.rotate % 180 ? ` scale(${Math.min(aspect, 1 / aspect)})` : "";
  return (
    <span className="pe-img" style={{ transform: tile.rotate ? `rotate(${tile.rotate}deg)${fit}` : undefined }}>
      {src ? <img src={src} alt="" decoding="async" draggable={false} style={cropStyle(tile.crop, tile.half)} /> : null}
    </span>
  );
}

type TileHandlers = {
  down(e: ReactPointerEvent, t: Tile): void;
  click(t: Tile, shift: boolean): void;
  open(index: number): void;
};

type TileProps = {
  tile: Tile;
  index: number;
  page: PageEditInfo["pages"][number] | undefined;
  caption: string;
  right: string;
  rightTip: string | undefined;
  tip: string;
  on: boolean;
  dragging: boolean;
  flash: boolean;
  editable: boolean;
  aspect: number;
  top: number;
  left: number;
  height: number;
  handlers: React.MutableRefObject<TileHandlers>;
};

// One tile; renders again only when what it shows changes.
const TileView = memo(function TileView({ tile: t, index: i, page, caption, right, rightTip, tip, on, dragging, flash, editable, aspect, top, left, height, handlers }: TileProps) {
  return (
    <div
      style={{ top, left, width: GRID.tileW, height }}
      className={`pe-tile${on ? " on" : ""}${t.deleted ? " deleted" : ""}${dragging ? " dragging" : ""}${flash ? " flash" : ""}`}
      title={tip}
      data-tile={t.id}
      role="button"
      aria-pressed={editable ? on : undefined}
      aria-label={`Page ${caption}`}
      onPointerDown={(e) => handlers.current.down(e, t)}
      onClick={(e) => handlers.current.click(t, e.shiftKey)}
      onDoubleClick={() => handlers.current.open(i)}
    >
      <span className="pe-thumb" style={{ aspectRatio: String(aspect) }}>
        <PageImage src={page?.thumb ?? ""} tile={t} aspect={aspect} />
        {editable && <span className={`pe-check${on ? " on" : ""}`} aria-hidden="true" />}
        {t.deleted ? (
          <span className="pe-cross" aria-hidden="true">
            <X size={28} />
          </span>
        ) : (
          <span className="pe-badges">
            {!t.rotate && !t.half && isSpread(page) && <span className="pe-badge" title="A two-page spread">2-page</span>}
            {!t.rotate && t.half && (
              <span className="pe-badge" title={`The ${t.half} half of page ${t.src + 1}`}>
                {t.half === "left" ? "L ½" : "R ½"}
              </span>
            )}
            {t.crop && <span className="pe-badge" title="Cropped">crop</span>}
            {t.rotate ? <span className="pe-badge">{`${t.rotate}°`}</span> : null}
          </span>
        )}
        {/* the magnifier comes from the style sheet: one icon per tile would be three SVG nodes */}
        <button type="button" className="pe-zoom" aria-label="Preview page" title="Preview page" onClick={(e) => (e.stopPropagation(), handlers.current.open(i))} />
      </span>
      <span className="pe-caption">
        <span>{caption}</span>
        {right && <span title={rightTip}>{right}</span>}
      </span>
    </div>
  );
});

export function PageEditor({ target, onClose, onSaved, askConfirm, toast }: Props) {
  const [info, setInfo] = useState<PageEditInfo | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [tiles, setTiles] = useState<Tile[]>([]);
  const [slots, setSlots] = useState<Slot[]>([]);
  const [chosen, setChosen] = useState<Set<number>>(new Set());
  const [anchor, setAnchor] = useState<number | null>(null);
  const [saving, setSaving] = useState(false);
  const [progress, setProgress] = useState<Progress | null>(null);
  const [preview, setPreview] = useState<number | null>(null);
  const [cropMode, setCropMode] = useState(false);
  const [drag, setDrag] = useState<Drag | null>(null);
  const [band, setBand] = useState<Band | null>(null);
  const [trimming, setTrimming] = useState(false);
  const [rtl, setRtlState] = useState(readRtl);
  const [confirming, setConfirming] = useState(false);
  const [flash, setFlash] = useState<number | null>(null);
  const [scrolled, setScrolled] = useState(false);
  const gridRef = useRef<HTMLDivElement>(null);
  const rowsRef = useRef<HTMLDivElement>(null);
  const pointer = useRef<{ x: number; y: number } | null>(null);
  const dragEnded = useRef(false);
  const handlers = useRef<TileHandlers>(null!);
  const indicesKey = target.indices.join(",");

  useEffect(() => {
    let live = true;
    setInfo(null);
    setError(null);
    setTiles([]);
    setSlots([]);
    setChosen(new Set());
    editorInfo(target.path, target.indices).then(
      (i) => {
        if (!live || !i) return;
        setInfo(i);
        setTiles(tilesOf(i));
        setSlots(slotsOf(i));
      },
      (e) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [target.path, indicesKey]); // eslint-disable-line react-hooks/exhaustive-deps -- the indices arrive as a fresh array each render; indicesKey stands for them

  // Only the rows in and near the view are in the page; the grid keeps the
  // height of all of them. The view is read again as it scrolls or resizes.
  const gridBox = useCallback(() => gridRef.current, []);
  const [view, measure] = useScrollView(gridBox, readGridView, NO_VIEW, { onScroll: false });
  const scroll = () => {
    setScrolled(true);
    measure();
  };

  const editable = !!info?.editable;
  const changed = !!info && isChanged(tiles, slots, info);
  const numbers = useMemo(() => pageNumbers(tiles), [tiles]);
  const deletedCount = tiles.filter((t) => t.deleted).length;
  const spreads = info ? tiles.filter((t) => !t.half && !t.deleted && isSpread(info.pages[t.src])).length : 0;
  const emptied = emptiedSlots(tiles, slots);
  const multi = slots.length > 1;
  const cols = view.width > 0 ? columnsFor(view.width) : 8;
  const lines = useMemo(() => gridLines(tiles, cols, multi), [tiles, cols, multi]);
  const chosenTiles = tiles.filter((t) => chosen.has(t.id));

  const setRtl = (v: boolean) => {
    setRtlState(v);
    try {
      localStorage.setItem(SPLIT_KEY, v ? "1" : "0");
    } catch {
      /* storage full or off: the choice lasts this session */
    }
  };

  const ask: AskConfirm = useCallback(
    async (req) => {
      setConfirming(true);
      try {
        return await askConfirm(req);
      } finally {
        setConfirming(false);
      }
    },
    [askConfirm],
  );

  const cancel = useCallback(async () => {
    if (changed && !saving) {
      const ok = await ask({ title: "Discard page edits?", body: "Your changes to this volume haven't been saved.", okLabel: "Discard", cancelLabel: "Keep editing", danger: true });
      if (!ok) return;
    }
    onClose();
  }, [changed, saving, ask, onClose]);

  const reset = () => {
    if (!info) return;
    setTiles(tilesOf(info));
    setSlots(slotsOf(info));
    setChosen(new Set());
  };

  const save = async () => {
    if (!info || !changed || saving || !editable) return;
    if (deletedCount) {
      const ok = await ask({
        title: `Delete ${plural(deletedCount, "page")}?`,
        body: "The pages are removed from the file. You can undo right after saving.",
        okLabel: "Delete & save",
        danger: true,
      });
      if (!ok) return;
    }
    setSaving(true);
    setProgress(null);
    const off = await onPageEditProgress((p) => setProgress({ done: p.done, total: p.total }));
    try {
      const r = await savePageEdits(target, info.sig, keepList(tiles, slots));
      if (r) onSaved(r);
    } catch (e) {
      toast(errorText(e), "error", 8000);
    } finally {
      off();
      setSaving(false);
    }
  };

  const act = (fn: (ts: Tile[]) => Tile[]) => setTiles((ts) => fn(ts));
  const rotate = (by: 90 | 270, ids = chosen) => act((ts) => rotateTiles(ts, ids, by));
  const del = (ids = chosen) => act((ts) => toggleDeleted(ts, ids));

  const split = (ids: Set<number> | null) => {
    if (!info) return;
    const out = splitTiles(tiles, info, ids, rtl);
    setTiles(out.tiles);
    setChosen(ids ? new Set(out.halves) : new Set());
  };
  const join = () => {
    const out = joinHalves(tiles, chosen);
    setTiles(out.tiles);
    setChosen(new Set(out.joined));
  };

  const newVolume = async () => {
    const from = tiles.findIndex((t) => chosen.has(t.id) && !t.deleted);
    if (from < 0) return;
    const slot = slots[tiles[from].ch];
    const labels = slots.map((s) => s.label);
    const suggestion = suggestVolumeName(slot.file, labels);
    const answer = await ask({
      eyebrow: "New volume",
      title: "Split into a new volume",
      body: `This page and the ones after it in “${slot.label}” move into a new volume next to it. Volumes are read in name order (their number first), so keep the number and add a letter — like 01a — to place it right after.`,
      input: { defaultValue: suggestion, placeholder: "Volume name" },
      okLabel: "Split",
    });
    const name = typeof answer === "string" ? answer.trim() : "";
    if (!name) return;
    if (labels.includes(name)) {
      toast(`There's already a volume called “${name}”.`, "error");
      return;
    }
    const out = splitVolume(tiles, slots, from, name);
    setTiles(out.tiles);
    setSlots(out.slots);
    setChosen(new Set());
  };

  const trim = async (ids: Set<number>) => {
    if (trimming || !info) return;
    const items = tiles.filter((t) => ids.has(t.id) && !t.deleted);
    if (!items.length) return;
    setTrimming(true);
    try {
      const answer = await pageTrimSuggest(target.path, target.indices, items.map((t) => (t.half ? { id: t.src, half: t.half } : { id: t.src })));
      const crops = new Map<number, Crop>();
      items.forEach((t, k) => {
        const c = answer[k];
        if (Array.isArray(c) && c.length === 4 && c.some((v) => v > 0.001)) crops.set(t.id, c as Crop);
      });
      setTiles((ts) => ts.map((t) => (crops.has(t.id) ? { ...t, crop: crops.get(t.id)! } : t)));
      if (crops.size) toast(`Trimmed the borders of ${plural(crops.size, "page")}.`, "success");
      else toast("No plain white or black borders found.", "info");
    } catch (e) {
      toast(errorText(e), "error");
    } finally {
      setTrimming(false);
    }
  };

  const toggle = (id: number, shift: boolean) => {
    if (shift && anchor !== null) {
      const a = tiles.findIndex((t) => t.id === anchor);
      const b = tiles.findIndex((t) => t.id === id);
      const [lo, hi] = a < b ? [a, b] : [b, a];
      setChosen((c) => new Set([...c, ...tiles.slice(lo, hi + 1).map((t) => t.id)]));
      return;
    }
    setChosen((c) => {
      const n = new Set(c);
      if (n.has(id)) n.delete(id);
      else n.add(id);
      return n;
    });
    setAnchor(id);
  };

  // A point of the window in the grid's own coordinates.
  const gridPoint = (x: number, y: number) => {
    const r = rowsRef.current?.getBoundingClientRect();
    return r ? { x: x - r.left, y: y - r.top } : null;
  };

  // Drop gap under the pointer: the nearest tile of the row at its height.
  const gapAt = (x: number, y: number): { gap: number; ch: number; mark: { i: number; after: boolean } } | null => {
    const p = gridPoint(x, y);
    const hit = p && tileAt(lines, p.x, p.y);
    if (!hit) return null;
    return { gap: hit.after ? hit.i + 1 : hit.i, ch: tiles[hit.i].ch, mark: hit };
  };

  // Scrolls the grid while the pointer stays near its edges during a drag.
  useEffect(() => {
    if (!drag) return;
    const id = setInterval(() => {
      const g = gridRef.current;
      const p = pointer.current;
      if (!g || !p) return;
      const r = g.getBoundingClientRect();
      if (p.y < r.top + 50) g.scrollTop -= 14;
      else if (p.y > r.bottom - 50) g.scrollTop += 14;
    }, 16);
    return () => clearInterval(id);
  }, [drag]);

  const tileDown = (e: ReactPointerEvent, t: Tile) => {
    // A drag released over another tile gets no click to swallow; this press starts afresh.
    dragEnded.current = false;
    if (!editable || e.button !== 0) return;
    const start = { x: e.clientX, y: e.clientY };
    let started: Drag | null = null;
    const move = (ev: PointerEvent) => {
      pointer.current = { x: ev.clientX, y: ev.clientY };
      if (!started && Math.hypot(ev.clientX - start.x, ev.clientY - start.y) < 6) return;
      if (!started) started = { ids: chosen.has(t.id) ? new Set(chosen) : new Set([t.id]), x: ev.clientX, y: ev.clientY, gap: null, gapCh: null, mark: null };
      const g = gapAt(ev.clientX, ev.clientY);
      started = g ? { ...started, x: ev.clientX, y: ev.clientY, gap: g.gap, gapCh: g.ch, mark: g.mark } : { ...started, x: ev.clientX, y: ev.clientY };
      setDrag(started);
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      if (started) {
        dragEnded.current = true;
        const d = started;
        if (d.gap !== null) setTiles((ts) => moveTiles(ts, d.ids, d.gap!, d.gapCh ?? undefined));
        setDrag(null);
      }
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const gridDown = (e: ReactPointerEvent) => {
    if (e.button !== 0 || (e.target as HTMLElement).closest(".pe-tile, .pe-chapter")) return;
    const add = e.shiftKey || e.metaKey || e.ctrlKey;
    const base = add ? new Set(chosen) : new Set<number>();
    const x0 = e.clientX;
    const y0 = e.clientY;
    const start = gridPoint(x0, y0);
    if (!start) return;
    let moved = false;
    const move = (ev: PointerEvent) => {
      if (!moved && Math.hypot(ev.clientX - x0, ev.clientY - y0) < 6) return;
      moved = true;
      const g = gridRef.current;
      if (g) {
        const r = g.getBoundingClientRect();
        if (ev.clientY < r.top + 40) g.scrollTop -= 18;
        else if (ev.clientY > r.bottom - 40) g.scrollTop += 18;
      }
      const end = gridPoint(ev.clientX, ev.clientY);
      if (!end) return;
      const rect = { l: Math.min(start.x, end.x), r: Math.max(start.x, end.x), t: Math.min(start.y, end.y), b: Math.max(start.y, end.y) };
      const hit = new Set(base);
      for (const i of tilesIn(lines, rect)) hit.add(tiles[i].id);
      setChosen(hit);
      setBand({ x0: start.x, y0: start.y, x1: end.x, y1: end.y });
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      if (!moved) setChosen(base);
      setBand(null);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const closePreview = useCallback(() => {
    if (preview === null) return;
    const id = tiles[preview]?.id;
    setPreview(null);
    setCropMode(false);
    const line = lineOf(lines, preview);
    const g = gridRef.current;
    if (line && g) g.scrollTop = line.top + (parseFloat(getComputedStyle(g).paddingTop) || 0) - (g.clientHeight - line.height) / 2;
    if (id !== undefined) {
      setFlash(id);
      setTimeout(() => setFlash((f) => (f === id ? null : f)), 1800);
    }
  }, [preview, tiles, lines]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (confirming) return;
      const el = e.target as HTMLElement | null;
      if (el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.isContentEditable)) return;
      const k = e.key;
      if (preview !== null) {
        const t = tiles[preview];
        if (k === "Escape") closePreview();
        else if (k === "ArrowLeft") setPreview((p) => Math.max(0, (p ?? 0) - 1));
        else if (k === "ArrowRight") setPreview((p) => Math.min(tiles.length - 1, (p ?? 0) + 1));
        else if (!editable || !t) return;
        else if (k === " " || k === "Enter") toggle(t.id, false);
        else if (k === "r" || k === "R") rotate(e.shiftKey ? 270 : 90, new Set([t.id]));
        else if (k === "Delete" || k === "Backspace") del(new Set([t.id]));
        else if (k === "c" || k === "C") setCropMode((m) => !m);
        else return;
        e.preventDefault();
        return;
      }
      if (k === "Escape") {
        if (chosen.size) setChosen(new Set());
        else void cancel();
      } else if (!editable) return;
      else if ((k === "a" || k === "A") && (e.metaKey || e.ctrlKey)) setChosen(new Set(tiles.map((t) => t.id)));
      else if ((k === "r" || k === "R") && chosen.size && !e.metaKey && !e.ctrlKey) rotate(e.shiftKey ? 270 : 90);
      else if ((k === "Delete" || k === "Backspace") && chosen.size) del();
      else return;
      e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  const aspect = (t: Tile) => {
    const p = info?.pages[t.src];
    const a = p && p.width > 0 && p.height > 0 ? p.width / p.height : 2 / 3;
    return t.half ? a / 2 : a;
  };

  const title = target.series?.title || "Pages";
  let saveLabel = "Save";
  if (saving) saveLabel = progress && progress.total ? `Saving ${progress.done}/${progress.total}…` : "Saving…";
  const delLabel = allDeleted(tiles, chosen) ? "Restore" : "Delete";
  const wholeChosen = chosenTiles.some((t) => !t.half);
  const halfChosen = chosenTiles.some((t) => t.half);

  // The tiles' handlers, read at event time, so unchanged tiles skip rendering.
  handlers.current = {
    down: tileDown,
    click: (t, shift) => {
      if (dragEnded.current) {
        dragEnded.current = false;
        return;
      }
      if (editable) toggle(t.id, shift);
    },
    open: setPreview,
  };

  const tileView = (t: Tile, i: number, line: GridLine) => {
    const page = info!.pages[t.src];
    const n = numbers.get(t.id);
    const caption = t.deleted ? "deleted" : n === 1 ? "1 · cover" : String(n);
    const loadedCh = info!.chapters[page?.chapter ?? 0] ?? "";
    let right = "";
    if (multi && slots[t.ch]?.orig !== page?.chapter) right = `from ${loadedCh.split("·").pop()!.trim()}`;
    else if (t.half) right = `of ${t.src + 1}`;
    else if (t.id !== i) right = `was ${t.src + 1}`;
    const tip = `${page?.name ?? ""}${t.half ? ` (${t.half} half)` : ""}${multi ? ` · ${slots[t.ch]?.label}` : ""}`;
    return (
      <TileView
        key={t.id}
        tile={t}
        index={i}
        page={page}
        caption={caption}
        right={right}
        rightTip={right.startsWith("from") ? `Comes from ${loadedCh}` : undefined}
        tip={tip}
        on={chosen.has(t.id)}
        dragging={!!drag?.ids.has(t.id)}
        flash={flash === t.id}
        editable={editable}
        aspect={aspect(t)}
        top={line.top}
        left={tileLeft(line, i)}
        height={line.height}
        handlers={handlers}
      />
    );
  };

  const lineView = (line: GridLine) => {
    if (line.head) {
      const s = slots[line.ch];
      const live = tiles.filter((x) => x.ch === line.ch && !x.deleted).length;
      return (
        <div key={`ch-${line.ch}-${line.from}`} className="pe-chapter" style={{ top: line.top, height: line.height }}>
          <strong>{s?.label}</strong>
          {s?.isNew && <span className="pe-badge new">NEW VOLUME</span>}
          <span>{plural(live, "page")}</span>
          {editable && (
            <button type="button" className="link" title="Select every page of this chapter" onClick={() => setChosen((c) => new Set([...c, ...tiles.filter((x) => x.ch === line.ch && !x.deleted).map((x) => x.id)]))}>
              Select chapter
            </button>
          )}
        </div>
      );
    }
    const row = tiles.slice(line.from, line.to).map((t, k) => tileView(t, line.from + k, line));
    const mark = drag?.mark && drag.mark.i >= line.from && drag.mark.i < line.to ? drag.mark : null;
    if (mark) {
      const left = tileLeft(line, mark.i) + (mark.after ? GRID.tileW + GRID.gap / 2 : -GRID.gap / 2);
      row.push(<span key="gap" className="pe-gap" aria-hidden="true" style={{ top: line.top, left, height: line.height }} />);
    }
    return row;
  };

  let grid: React.ReactNode;
  if (error) grid = <p className="pe-empty" role="alert">{error}</p>;
  else if (!info) grid = <p className="pe-empty">Loading pages…</p>;
  else {
    // Once the grid has scrolled, half a view above and below is in the page
    // too, so its thumbnails are there before it comes into view; before the
    // grid has a size (no layout) every line is.
    const over = (scrolled ? view.height / 2 : 0) + VIEW_STEP;
    const [lo, hi] = view.height > 0 ? linesIn(lines, view.top - over, view.top + view.height + over) : [0, lines.length];
    grid = (
      <div className="pe-rows" ref={rowsRef} style={{ height: gridHeight(lines) }}>
        {lines.slice(lo, hi).flatMap(lineView)}
        {band && (
          <span
            className="pe-band"
            aria-hidden="true"
            style={{ left: Math.min(band.x0, band.x1), top: Math.min(band.y0, band.y1), width: Math.abs(band.x1 - band.x0), height: Math.abs(band.y1 - band.y0) }}
          />
        )}
      </div>
    );
  }

  return (
    <div className="pe-overlay" role="dialog" aria-modal="true" aria-label="Page editor">
      <header className="pe-header">
        <nav className="pe-crumbs" aria-label="Breadcrumb">
          <span>{title}</span>
          <span aria-hidden="true">/</span>
          <strong>{target.label || target.title}</strong>
        </nav>
        {info && (
          <span className="pe-count">
            {plural(tiles.length - deletedCount, "page")}
            {deletedCount > 0 && <span className="pe-danger">{` · ${deletedCount} to delete`}</span>}
          </span>
        )}
        <div className="pe-actions">
          {changed && (
            <button type="button" className="btn" disabled={saving} onClick={reset}>
              Reset
            </button>
          )}
          <button type="button" className="btn" onClick={() => void cancel()}>
            Cancel
          </button>
          {editable && (
            <button type="button" className="btn primary" disabled={!changed || saving} onClick={() => void save()}>
              {saveLabel}
            </button>
          )}
        </div>
        {saving && (
          <span className="pe-bar" aria-hidden="true">
            <span style={{ width: `${progress && progress.total ? (progress.done / progress.total) * 100 : 8}%` }} />
          </span>
        )}
      </header>
      {info && !info.editable && info.reason && <p className="pe-notice warn">{info.reason}</p>}
      {editable && emptied.length > 0 && (
        <p className="pe-notice warn">{`Saving removes ${emptied.join(", ")} — no pages left (they were moved or deleted). Undo brings ${emptied.length === 1 ? "it" : "them"} back.`}</p>
      )}
      {info?.note && <p className="pe-notice">{info.note}</p>}
      {editable && (
        <div className="pe-tools">
          <span className="pe-hint">
            Click to select · drag to reorder · <kbd>⇧</kbd> + click selects a run · double-click or <Search size={12} aria-label="magnifier" /> to preview
          </span>
          {spreads > 0 && (
            <>
              <button type="button" className="btn small" title={`Split every two-page spread into two pages, ${rtl ? "right" : "left"} half first`} onClick={() => split(null)}>
                {`Split double pages (${spreads})`}
              </button>
              <button type="button" className="btn small" title="Which half comes first when splitting — right first for manga (right to left)" onClick={() => setRtl(!rtl)}>
                {rtl ? "Right half first" : "Left half first"}
              </button>
            </>
          )}
          {chosen.size < tiles.length && (
            <button type="button" className="link" onClick={() => setChosen(new Set(tiles.map((t) => t.id)))}>
              Select all
            </button>
          )}
        </div>
      )}
      {editable && chosen.size > 0 && (
        <div className="pe-choice" role="toolbar" aria-label="Selected pages">
          <span>{`${chosen.size} selected`}</span>
          <button type="button" className="icon-btn" aria-label="Clear the selection" onClick={() => setChosen(new Set())}>
            <X size={14} />
          </button>
          <button type="button" className="btn small" onClick={() => rotate(270)}>
            Rotate left (Shift+R)
          </button>
          <button type="button" className="btn small" onClick={() => rotate(90)}>
            Rotate right (R)
          </button>
          <Menu label="Order">
            <Item hint="first page" onClick={() => act((ts) => makeCover(ts, chosen))}>
              Make cover
            </Item>
            <Item onClick={() => act((ts) => moveToEnd(ts, chosen, slots))}>Move to end</Item>
            {chosen.size > 1 && <Item onClick={() => act((ts) => reverseChosen(ts, chosen))}>Reverse order</Item>}
            <Item onClick={() => void newVolume()}>New volume from here</Item>
          </Menu>
          {multi && (
            <Menu label="Move to">
              {slots.map((s, k) => (
                <Item key={`${s.label}-${k}`} onClick={() => act((ts) => moveToSlot(ts, chosen, k))}>
                  {s.isNew ? `${s.label} (new)` : s.label}
                </Item>
              ))}
            </Menu>
          )}
          {(wholeChosen || halfChosen) && (
            <Menu label="Spread">
              {wholeChosen && <Item onClick={() => split(new Set(chosen))}>Split into two pages</Item>}
              {halfChosen && <Item onClick={join}>Join the halves</Item>}
              {wholeChosen && <Item onClick={() => setRtl(true)}>{`${rtl ? "✓ " : ""}Right half first`}</Item>}
              {wholeChosen && <Item onClick={() => setRtl(false)}>{`${rtl ? "" : "✓ "}Left half first`}</Item>}
            </Menu>
          )}
          <Menu label={trimming ? "Trimming…" : "Crop"}>
            <Item hint="white or black" onClick={() => void trim(chosen)}>
              Auto-trim borders
            </Item>
            {chosenTiles.some((t) => t.crop) && <Item onClick={() => act((ts) => ts.map((t) => (chosen.has(t.id) ? { ...t, crop: null } : t)))}>Clear crop</Item>}
          </Menu>
          <button type="button" className="btn small danger" title="Delete / Backspace" onClick={() => del()}>
            {delLabel}
          </button>
        </div>
      )}
      <div className={`pe-grid${drag ? " dragging" : ""}`} ref={gridRef} onPointerDown={gridDown} onScroll={scroll}>
        {grid}
      </div>
      {preview !== null && info && tiles[preview] && (
        <Preview
          tile={tiles[preview]}
          index={preview}
          total={tiles.length}
          number={numbers.get(tiles[preview].id)}
          info={info}
          editable={editable}
          chosen={chosen}
          cropMode={cropMode}
          setCropMode={setCropMode}
          onMove={(d) => setPreview((p) => Math.min(tiles.length - 1, Math.max(0, (p ?? 0) + d)))}
          onToggle={() => toggle(tiles[preview].id, false)}
          onRotate={(by) => rotate(by, new Set([tiles[preview].id]))}
          onDelete={() => del(new Set([tiles[preview].id]))}
          onCrop={(c) => act((ts) => ts.map((t, i) => (i === preview ? { ...t, crop: c } : t)))}
          onCropOthers={(c) => act((ts) => ts.map((t) => (chosen.has(t.id) ? { ...t, crop: c } : t)))}
          onTrim={() => void trim(new Set([tiles[preview].id]))}
          onClose={closePreview}
          aspect={aspect(tiles[preview])}
        />
      )}
    </div>
  );
}

type PreviewProps = {
  tile: Tile;
  index: number;
  total: number;
  number: number | undefined;
  info: PageEditInfo;
  editable: boolean;
  chosen: Set<number>;
  cropMode: boolean;
  setCropMode(v: boolean): void;
  onMove(d: number): void;
  onToggle(): void;
  onRotate(by: 90 | 270): void;
  onDelete(): void;
  onCrop(c: Crop | null): void;
  onCropOthers(c: Crop): void;
  onTrim(): void;
  onClose(): void;
  aspect: number;
};

function Preview(p: PreviewProps) {
  const { tile } = p;
  const boxRef = useRef<HTMLDivElement>(null);
  const start = useRef<{ x: number; y: number } | null>(null);
  const turned = tile.rotate % 180 !== 0;
  const maxW = Math.max(100, window.innerWidth - 80);
  const maxH = Math.max(100, window.innerHeight - 144);
  const shown = turned ? 1 / p.aspect : p.aspect;
  const w = Math.min(maxW, maxH * shown);
  const h = w / shown;
  const pageW = turned ? h : w;
  const pageH = turned ? w : h;
  const others = [...p.chosen].filter((id) => id !== tile.id).length;

  const cropAt = (x: number, y: number) => {
    const r = boxRef.current!.getBoundingClientRect();
    return cropFromPoints(start.current!, { x, y }, { cx: r.left + r.width / 2, cy: r.top + r.height / 2, w: pageW, h: pageH }, tile.rotate);
  };
  const down = (e: ReactPointerEvent) => {
    if (!p.cropMode || !p.editable) return;
    start.current = { x: e.clientX, y: e.clientY };
    (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
  };
  const move = (e: ReactPointerEvent) => {
    if (start.current) p.onCrop(cropAt(e.clientX, e.clientY));
  };
  const up = (e: ReactPointerEvent) => {
    if (!start.current) return;
    p.onCrop(keptCrop(cropAt(e.clientX, e.clientY)));
    start.current = null;
  };

  return (
    <div className="pe-preview" role="dialog" aria-label="Page preview">
      <div className="pe-preview-stage">
        <div ref={boxRef} className={`pe-preview-box${p.cropMode ? " crop" : ""}`} style={{ width: w, height: h }} onPointerDown={down} onPointerMove={move} onPointerUp={up}>
          <span className="pe-preview-page" style={{ width: pageW, height: pageH, transform: `translate(-50%, -50%) rotate(${tile.rotate}deg)` }}>
            <span className="pe-img">
              <img src={p.info.pages[tile.src]?.src} alt={p.info.pages[tile.src]?.name ?? ""} draggable={false} style={cropStyle(tile.crop, tile.half)} />
            </span>
          </span>
        </div>
        {p.cropMode && <p className="pe-crop-hint">Drag over the page to keep that area · click to clear</p>}
      </div>
      <div className="pe-preview-bar">
        <button type="button" className="btn small" disabled={p.index === 0} onClick={() => p.onMove(-1)}>
          Previous (←)
        </button>
        <span>{tile.deleted ? "deleted" : `page ${p.number} of ${p.total}`}</span>
        <button type="button" className="btn small" disabled={p.index >= p.total - 1} onClick={() => p.onMove(1)}>
          Next (→)
        </button>
        {p.editable && (
          <>
            <button type="button" className="btn small" title="Select (Space)" aria-pressed={p.chosen.has(tile.id)} onClick={p.onToggle}>
              {p.chosen.has(tile.id) ? "Selected" : "Select"}
            </button>
            <button type="button" className="btn small" onClick={() => p.onRotate(270)}>
              Rotate left (Shift+R)
            </button>
            <button type="button" className="btn small" onClick={() => p.onRotate(90)}>
              Rotate right (R)
            </button>
            <button type="button" className="btn small" aria-pressed={p.cropMode} onClick={() => p.setCropMode(!p.cropMode)}>
              Crop (C)
            </button>
            {p.cropMode && (
              <>
                <button type="button" className="btn small" title="Crop away plain white or black borders" onClick={p.onTrim}>
                  Auto-trim
                </button>
                {tile.crop && (
                  <button type="button" className="btn small" onClick={() => p.onCrop(null)}>
                    Reset
                  </button>
                )}
                {tile.crop && others > 0 && (
                  <button type="button" className="btn small" title="Give the selected pages this same crop" onClick={() => p.onCropOthers(tile.crop!)}>
                    {`Use on ${others} selected`}
                  </button>
                )}
              </>
            )}
            <button type="button" className="btn small danger" title="Delete (Delete)" onClick={p.onDelete}>
              {tile.deleted ? "Restore" : "Delete"}
            </button>
          </>
        )}
        <button type="button" className="btn small" title="Back to the grid (Esc)" onClick={p.onClose}>
          Close
        </button>
      </div>
    </div>
  );
}
