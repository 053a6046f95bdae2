// The full-window page editor: every page of the target as a tile; reorder,
// delete, rotate, split, crop or move pages between volumes, then Save.
// Nothing on disk changes before Save. The rules live in logic.ts.
import { useCallback, useMemo, useReducer, useRef, useState } from "react";
import { useScrollView } from "../components/virtualRows";
import type { AskConfirm, PushToast } from "../model/notices";
import type { EditorTarget, PageEditResult } from "./api";
import {
  allDeleted,
  emptiedSlots,
  isChanged,
  isSpread,
  editorReducer,
  emptyEditor,
  joinHalves,
  keepList,
  pageNumbers,
  rotateTiles,
  splitTiles,
  toggleDeleted,
  type Tile,
} from "./logic";
import { columnsFor, gridHeight, gridLines, lineOf, linesIn } from "./grid";
import { ChoiceBar, EditorHeader, EditorTools } from "./EditorBars";
import { Preview } from "./PagePreview";
import { GridLines, tileAspect } from "./GridLines";
import type { TileHandlers } from "./TileView";
import { askNewVolume, trimBorders } from "./editorFlows";
import { useEditorInfo, useSaveEdits, useSplitRtl } from "./editorHooks";
import { useEditorKeys } from "./useEditorKeys";
import { useGridPointer } from "./useGridPointer";
import "./pages.css";

type Props = { target: EditorTarget; onClose(): void; onSaved(r: PageEditResult): void; askConfirm: AskConfirm; toast: PushToast };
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
  const [trimming, setTrimming] = useState(false);
  const [rtl, setRtl] = useSplitRtl();
  const [confirming, setConfirming] = useState(false);
  const [flash, setFlash] = useState<number | null>(null);
  const [scrolled, setScrolled] = useState(false);
  const gridRef = useRef<HTMLDivElement>(null);
  const rowsRef = useRef<HTMLDivElement>(null);
  const handlers = useRef<TileHandlers>(null!);

  useEditorInfo(target, dispatch);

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

  const { saving, progress, save: saveEdits } = useSaveEdits({ target, ask, onSaved, toast });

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

  const save = () => {
    if (info && changed && editable) void saveEdits(info.sig, keepList(tiles, slots), deletedCount);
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

  const newVolume = () => askNewVolume({ tiles, slots, chosen, ask, toast, dispatch });

  const trim = async (ids: Set<number>) => {
    if (trimming || !info) return;
    setTrimming(true);
    try {
      await trimBorders({ target, tiles, ids, toast, dispatch });
    } finally {
      setTrimming(false);
    }
  };

  const toggle = (id: number, shift: boolean) => dispatch({ type: "toggle", id, shift });

  const { drag, band, tileDown, gridDown, dragEnded } = useGridPointer({ editable, chosen, tiles, lines, gridRef, rowsRef, dispatch });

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

  useEditorKeys({
    off: confirming,
    previewed: preview === null ? null : (tiles[preview] ?? null),
    editable,
    anyChosen: chosen.size > 0,
    closePreview,
    dispatch,
    rotate: (by, id) => rotate(by, id === undefined ? chosen : new Set([id])),
    del: (id) => del(id === undefined ? chosen : new Set([id])),
    chooseAll: () => setChosen(tiles.map((t) => t.id)),
    cancel: () => void cancel(),
  });

  const title = target.series?.title || "Pages";
  let saveLabel = "Save";
  if (saving) saveLabel = progress && progress.total ? `Saving ${progress.done}/${progress.total}…` : "Saving…";
  const delLabel = allDeleted(tiles, chosen) ? "Restore" : "Delete";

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
        <GridLines
          lines={lines.slice(lo, hi)}
          tiles={tiles}
          slots={slots}
          info={info}
          numbers={numbers}
          chosen={chosen}
          drag={drag}
          flash={flash}
          editable={editable}
          handlers={handlers}
          dispatch={dispatch}
        />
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
      <EditorHeader
        crumb={title}
        label={target.label || target.title}
        pages={info ? tiles.length - deletedCount : null}
        deleted={deletedCount}
        changed={changed}
        saving={saving}
        editable={editable}
        saveLabel={saveLabel}
        progress={progress}
        onReset={reset}
        onCancel={() => void cancel()}
        onSave={() => void save()}
      />
      {info && !info.editable && info.reason && <p className="pe-notice warn">{info.reason}</p>}
      {editable && emptied.length > 0 && (
        <p className="pe-notice warn">{`Saving removes ${emptied.join(", ")} — no pages left (they were moved or deleted). Undo brings ${emptied.length === 1 ? "it" : "them"} back.`}</p>
      )}
      {info?.note && <p className="pe-notice">{info.note}</p>}
      {editable && (
        <EditorTools spreads={spreads} rtl={rtl} allChosen={chosen.size >= tiles.length} onSplitAll={() => split(null)} onRtl={setRtl} onChooseAll={() => setChosen(tiles.map((t) => t.id))} />
      )}
      {editable && chosen.size > 0 && (
        <ChoiceBar
          chosen={chosen}
          chosenTiles={chosenTiles}
          slots={slots}
          rtl={rtl}
          trimming={trimming}
          deleteLabel={delLabel}
          act={act}
          onClear={() => setChosen([])}
          onRotate={rotate}
          onNewVolume={() => void newVolume()}
          onSplit={() => split(new Set(chosen))}
          onJoin={join}
          onRtl={setRtl}
          onTrim={() => void trim(chosen)}
          onDelete={() => del()}
        />
      )}
      <div className={`pe-grid${drag ? " dragging" : ""}`} ref={gridRef} onPointerDown={gridDown} onScroll={scroll}>
        {grid}
      </div>
      {preview !== null && info && tiles[preview] && (
        <Preview
          tile={tiles[preview]}
          index={preview}
          total={tiles.length}
          kept={tiles.length - deletedCount}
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
          aspect={tileAspect(info, tiles[preview])}
        />
      )}
    </div>
  );
}

