// A series in the library grid or list: cover, title, progress, selection and resume.
import type { SeriesRecord } from "../model/series";
import { useState } from "react";
import { cardLabels } from "./visible";

// The catalog cover, then the local thumbnail, then the placeholder.
export function Cover({ e, src }: { e: SeriesRecord; src?: string }) {
  const [broken, setBroken] = useState<string[]>([]);
  const url = [e.coverImage as string | undefined, src].find((u) => u && !broken.includes(u));
  if (url)
    return <img className="lib-cover" src={url} alt="" loading="lazy" draggable={false} onError={() => setBroken((b) => [...b, url])} />;
  return (
    <div className="lib-cover lib-placeholder" style={{ background: e.bg }} aria-hidden="true">
      <span>{e.kanji}</span>
    </div>
  );
}

function titleSize(t: string): string | undefined {
  return t.length > 44 ? "smallest" : t.length > 26 ? "smaller" : undefined;
}

export interface CardProps {
  e: SeriesRecord;
  cover?: string;
  selected: boolean;
  selecting: boolean;
  resume: string | null;
  onPress(e: SeriesRecord): void;
  onToggle(e: SeriesRecord): void;
  onResume(e: SeriesRecord): void;
}

function SelectBox({ e, selected, onToggle }: Pick<CardProps, "e" | "selected" | "onToggle">) {
  return (
    <input
      type="checkbox"
      className="lib-select check"
      aria-label={`Select ${e.title}`}
      title={selected ? "Deselect" : "Select"}
      checked={selected}
      onChange={() => onToggle(e)}
      onClick={(ev) => ev.stopPropagation()}
    />
  );
}

export function GridCard(p: CardProps) {
  const { e } = p;
  const l = cardLabels(e);
  return (
    <div className={`lib-card${p.selected ? " selected" : ""}${e.offline ? " offline" : ""}`} data-path={e.path}>
      <button type="button" className="lib-card-open" onClick={() => (p.selecting ? p.onToggle(e) : p.onPress(e))}>
        <Cover e={e} src={p.cover} />
        <span className="lib-title" data-size={titleSize(e.title)}>
          {e.title}
        </span>
        {!p.resume && <span className="lib-labels">{[l.vols, l.chapters].filter(Boolean).join(" · ")}</span>}
        <span className="lib-bar" aria-hidden="true">
          <span style={{ width: l.width }} />
        </span>
      </button>
      {p.resume && (
        <div className="lib-resume">
          <span className="lib-labels">{p.resume}</span>
          <button type="button" className="btn small" aria-label={`Resume ${e.title}, ${p.resume}`} onClick={() => p.onResume(e)}>
            Resume
          </button>
        </div>
      )}
      <SelectBox e={e} selected={p.selected} onToggle={p.onToggle} />
    </div>
  );
}

export function ListRow(p: CardProps) {
  const { e } = p;
  const l = cardLabels(e);
  return (
    <div className={`lib-row${p.selected ? " selected" : ""}${e.offline ? " offline" : ""}`} data-path={e.path}>
      <button type="button" className="lib-card-open" onClick={() => (p.selecting ? p.onToggle(e) : p.onPress(e))}>
        <Cover e={e} src={p.cover} />
        <span className="lib-row-text">
          <span className="lib-title">{e.title}</span>
          <span className="lib-labels">{[l.vols, l.chapters, l.genre].filter(Boolean).join(" · ")}</span>
          <span className="lib-labels">
            {e.read}/{e.chaptersPending ? "…" : e.chapters} read
          </span>
        </span>
      </button>
      <SelectBox e={e} selected={p.selected} onToggle={p.onToggle} />
    </div>
  );
}
