// The full-window page editor: every page of the target as a tile; reorder,
// delete, rotate, split, crop or move pages between volumes, then Save.
// Nothing on disk changes before Save. The rules live in logic.ts.
import { useCallback, useEffect, useMemo, useReducer, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { Search, X } from "lucide-react";
import { useScrollView } from "../components/virtualRows";
import type { AskConfirm, PushToast } from "../model/notices";
import { errorText } from "../platform";
import { editorInfo, onPageEditProgress, pageTrimSuggest, savePageEdits, type EditorTarget, type PageEditResult } from "./api";
import {
  allDeleted,
  emptiedSlots,
  isChanged,
  isSpread,
  editorReducer,
  emptyEditor,
  joinHalves,
  keepList,
  makeCover,
  moveTiles,
  moveToEnd,
  moveToSlot,
  pageNumbers,
  plural,
  reverseChosen,
  rotateTiles,
  splitTiles,
  splitVolume,
  suggestVolumeName,
  toggleDeleted,
  type Crop,
  type Tile,
} from "./logic";
import { GRID, columnsFor, gridHeight, gridLines, lineOf, linesIn, tileAt, tileLeft, tilesIn, type GridLine } from "./grid";
import { Item, Menu } from "./EditorMenu";
import { Preview } from "./PagePreview";
import { TileView, type TileHandlers } from "./TileView";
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

export function PageEditor({ target, onClose, onSaved, askConfirm, toast }: Props) {
  const [st, dispatch] = useReducer(editorReducer, emptyEditor);
  const { info, error, tiles, slots, chosen, preview, cropMode } = st;
  const setChosen = (ids: Iterable<number>) => dispatch({ type: "choose", ids });
  const setTiles = (edit: (ts: Tile[]) => Tile[]) => dispatch({ type: "tiles", edit });
  const [saving, setSaving] = useState(false);
  const [progress, setProgress] = useState<Progress | null>(null);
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
    dispatch({ type: "load" });
    editorInfo(target.path, target.indices).then(
      (i) => {
        if (!live || !i) return;
        dispatch({ type: "loaded", info: i });
      },
      (e) => live && dispatch({ type: "failed", error: errorText(e) }),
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
    dispatch({ type: "reset" });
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

  const act = setTiles;
  const rotate = (by: 90 | 270, ids = chosen) => act((ts) => rotateTiles(ts, ids, by));
  const del = (ids = chosen) => act((ts) => toggleDeleted(ts, ids));

  const split = (ids: Set<number> | null) => {
    if (!info) return;
    const out = splitTiles(tiles, info, ids, rtl);
    dispatch({ type: "edited", tiles: out.tiles, chosen: ids ? out.halves : [] });
  };
  const join = () => {
    const out = joinHalves(tiles, chosen);
    dispatch({ type: "edited", tiles: out.tiles, chosen: out.joined });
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
    dispatch({ type: "edited", tiles: out.tiles, slots: out.slots, chosen: [] });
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

  const toggle = (id: number, shift: boolean) => dispatch({ type: "toggle", id, shift });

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
    dispatch({ type: "preview", index: null });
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
        else if (k === "ArrowLeft") dispatch({ type: "previewBy", by: -1 });
        else if (k === "ArrowRight") dispatch({ type: "previewBy", by: 1 });
        else if (!editable || !t) return;
        else if (k === " " || k === "Enter") toggle(t.id, false);
        else if (k === "r" || k === "R") rotate(e.shiftKey ? 270 : 90, new Set([t.id]));
        else if (k === "Delete" || k === "Backspace") del(new Set([t.id]));
        else if (k === "c" || k === "C") dispatch({ type: "cropMode", on: "toggle" });
        else return;
        e.preventDefault();
        return;
      }
      if (k === "Escape") {
        if (chosen.size) setChosen([]);
        else void cancel();
      } else if (!editable) return;
      else if ((k === "a" || k === "A") && (e.metaKey || e.ctrlKey)) setChosen(tiles.map((t) => t.id));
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
    open: (index) => dispatch({ type: "preview", index }),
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
            <button type="button" className="link" title="Select every page of this chapter" onClick={() => dispatch({ type: "chooseMore", ids: tiles.filter((x) => x.ch === line.ch && !x.deleted).map((x) => x.id) })}>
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
            <button type="button" className="link" onClick={() => setChosen(tiles.map((t) => t.id))}>
              Select all
            </button>
          )}
        </div>
      )}
      {editable && chosen.size > 0 && (
        <div className="pe-choice" role="toolbar" aria-label="Selected pages">
          <span>{`${chosen.size} selected`}</span>
          <button type="button" className="icon-btn" aria-label="Clear the selection" onClick={() => setChosen([])}>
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
          setCropMode={(on) => dispatch({ type: "cropMode", on })}
          onMove={(by) => dispatch({ type: "previewBy", by })}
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

