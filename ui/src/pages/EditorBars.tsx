// The page editor's bars: the header with its count and Save, the tools over
// the grid, and the bar of what can be done to the chosen pages.
import { Search, X } from "lucide-react";
import { Item, Menu } from "./EditorMenu";
import { makeCover, moveToEnd, moveToSlot, plural, reverseChosen, type Slot, type Tile } from "./logic";

export function EditorHeader(p: {
  crumb: string;
  label: string;
  pages: number | null; // kept pages, once loaded
  deleted: number;
  changed: boolean;
  saving: boolean;
  editable: boolean;
  saveLabel: string;
  progress: { done: number; total: number } | null;
  onReset: () => void;
  onCancel: () => void;
  onSave: () => void;
}) {
  const { progress } = p;
  return (
    <header className="pe-header">
      <nav className="pe-crumbs" aria-label="Breadcrumb">
        <span>{p.crumb}</span>
        <span aria-hidden="true">/</span>
        <strong>{p.label}</strong>
      </nav>
      {p.pages !== null && (
        <span className="pe-count">
          {plural(p.pages, "page")}
          {p.deleted > 0 && <span className="pe-danger">{` · ${p.deleted} to delete`}</span>}
        </span>
      )}
      <div className="pe-actions">
        {p.changed && (
          <button type="button" className="btn" disabled={p.saving} onClick={p.onReset}>
            Reset
          </button>
        )}
        <button type="button" className="btn" onClick={p.onCancel}>
          Cancel
        </button>
        {p.editable && (
          <button type="button" className="btn primary" disabled={!p.changed || p.saving} onClick={p.onSave}>
            {p.saveLabel}
          </button>
        )}
      </div>
      {p.saving && (
        <span className="pe-bar" aria-hidden="true">
          <span style={{ width: `${progress && progress.total ? (progress.done / progress.total) * 100 : 8}%` }} />
        </span>
      )}
    </header>
  );
}

export function EditorTools(p: { spreads: number; rtl: boolean; allChosen: boolean; onSplitAll: () => void; onRtl: (rtl: boolean) => void; onChooseAll: () => void }) {
  const { rtl } = p;
  return (
    <div className="pe-tools">
      <span className="pe-hint">
        Click to select · drag to reorder · <kbd>⇧</kbd> + click selects a run · double-click or <Search size={12} aria-label="magnifier" /> to preview
      </span>
      {p.spreads > 0 && (
        <>
          <button type="button" className="btn small" title={`Split every two-page spread into two pages, ${rtl ? "right" : "left"} half first`} onClick={p.onSplitAll}>
            {`Split double pages (${p.spreads})`}
          </button>
          <button type="button" className="btn small" title="Which half comes first when splitting — right first for manga (right to left)" onClick={() => p.onRtl(!rtl)}>
            {rtl ? "Right half first" : "Left half first"}
          </button>
        </>
      )}
      {!p.allChosen && (
        <button type="button" className="link" onClick={p.onChooseAll}>
          Select all
        </button>
      )}
    </div>
  );
}

export function ChoiceBar(p: {
  chosen: Set<number>;
  chosenTiles: Tile[];
  slots: Slot[];
  rtl: boolean;
  trimming: boolean;
  deleteLabel: string;
  act: (edit: (ts: Tile[]) => Tile[]) => void;
  onClear: () => void;
  onRotate: (by: 90 | 270) => void;
  onNewVolume: () => void;
  onSplit: () => void;
  onJoin: () => void;
  onRtl: (rtl: boolean) => void;
  onTrim: () => void;
  onDelete: () => void;
}) {
  const { chosen, slots, rtl, act } = p;
  const wholeChosen = p.chosenTiles.some((t) => !t.half);
  const halfChosen = p.chosenTiles.some((t) => t.half);
  return (
    <div className="pe-choice" role="toolbar" aria-label="Selected pages">
      <span>{`${chosen.size} selected`}</span>
      <button type="button" className="icon-btn" aria-label="Clear the selection" onClick={p.onClear}>
        <X size={14} />
      </button>
      <button type="button" className="btn small" onClick={() => p.onRotate(270)}>
        Rotate left (Shift+R)
      </button>
      <button type="button" className="btn small" onClick={() => p.onRotate(90)}>
        Rotate right (R)
      </button>
      <Menu label="Order">
        <Item hint="first page" onClick={() => act((ts) => makeCover(ts, chosen))}>
          Make cover
        </Item>
        <Item onClick={() => act((ts) => moveToEnd(ts, chosen, slots))}>Move to end</Item>
        {chosen.size > 1 && <Item onClick={() => act((ts) => reverseChosen(ts, chosen))}>Reverse order</Item>}
        <Item onClick={p.onNewVolume}>New volume from here</Item>
      </Menu>
      {slots.length > 1 && (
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
          {wholeChosen && <Item onClick={p.onSplit}>Split into two pages</Item>}
          {halfChosen && <Item onClick={p.onJoin}>Join the halves</Item>}
          {wholeChosen && <Item onClick={() => p.onRtl(true)}>{`${rtl ? "✓ " : ""}Right half first`}</Item>}
          {wholeChosen && <Item onClick={() => p.onRtl(false)}>{`${rtl ? "" : "✓ "}Left half first`}</Item>}
        </Menu>
      )}
      <Menu label={p.trimming ? "Trimming…" : "Crop"}>
        <Item hint="white or black" onClick={p.onTrim}>
          Auto-trim borders
        </Item>
        {p.chosenTiles.some((t) => t.crop) && <Item onClick={() => act((ts) => ts.map((t) => (chosen.has(t.id) ? { ...t, crop: null } : t)))}>Clear crop</Item>}
      </Menu>
      <button type="button" className="btn small danger" title="Delete / Backspace" onClick={p.onDelete}>
        {p.deleteLabel}
      </button>
    </div>
  );
}
