// A series' volumes one at a time, full-window: the large cover, what the
// volume holds, its selection and its action; a strip of all volumes.
import { useEffect, useRef, useState } from "react";
import { isAdult, pad2, sizeText, type ItemState } from "./discover";
import { volumeCovers } from "./state";
import type { CatalogSeries, PlanVolume } from "./types";
import type { VolumeCoverMap } from "./volumeCovers";

export interface VolumeViewerProps {
  series: CatalogSeries;
  plan: PlanVolume[];
  start: number;
  thumbs: VolumeCoverMap | null;
  owned: boolean;
  selected: Set<number>;
  stateOf(n: number): ItemState;
  onToggle(n: number): void;
  onRead(v: PlanVolume): void;
  onDownload(vols: PlanVolume[]): void;
  onClose(): void;
}

export function volumeLine(v: PlanVolume): string {
  const ch = v.chapters;
  if (!ch.length) return `Vol. ${v.n}`;
  const size = sizeText(Number(v.sizeBytes) || 0);
  return `${ch.length} ${ch.length === 1 ? "chapter" : "chapters"} · Ch. ${ch[0]} – ${ch[ch.length - 1]}${size ? ` · ${size}` : ""}`;
}

export function VolumeViewer({ series, plan, start, thumbs, owned, selected, stateOf, onToggle, onRead, onDownload, onClose }: VolumeViewerProps) {
  const [i, setI] = useState(Math.min(Math.max(0, start), plan.length - 1));
  const [large, setLarge] = useState<VolumeCoverMap | null>(null);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => volumeCovers().request(series, false, setLarge), [series]);
  useEffect(() => ref.current?.focus(), []);
  const v = plan[i];
  if (!v) return null;
  const go = (d: number) => setI((k) => Math.min(plan.length - 1, Math.max(0, k + d)));
  const cover = large?.get(v.n) || thumbs?.get(v.n) || "";
  const st = stateOf(v.n);
  const adult = isAdult(series) ? "1" : undefined;
  return (
    <div
      className="dsc-viewer"
      role="dialog"
      aria-modal="true"
      aria-label={`Volume ${i + 1} of ${plan.length}`}
      tabIndex={-1}
      ref={ref}
      onKeyDown={(e) => {
        if (e.key === "ArrowLeft") go(-1);
        else if (e.key === "ArrowRight") go(1);
        else if (e.key === "Escape") onClose();
        else return;
        e.preventDefault();
        e.stopPropagation();
      }}
    >
      <header className="dsc-viewer-head">
        <span>
          Volume {i + 1} of {plan.length}
          {selected.size ? ` · ${selected.size} selected` : ""}
        </span>
        <button aria-label="Close" onClick={onClose}>
          ×
        </button>
      </header>
      <div className="dsc-viewer-main">
        <button aria-label="Previous" disabled={i === 0} onClick={() => go(-1)}>
          ‹
        </button>
        <div className="dsc-viewer-vol">
          {cover ? <img className="dsc-viewer-cover" src={cover} alt="" data-adult={adult} /> : <div className="dsc-viewer-cover dsc-nocover">VOL. {pad2(v.n)}</div>}
          <h3>Volume {pad2(v.n)}</h3>
          <p className="dsc-card-meta">{volumeLine(v)}</p>
          <div className="dsc-actions">
            <button aria-pressed={selected.has(v.n)} onClick={() => onToggle(v.n)}>
              {selected.has(v.n) ? "Selected" : "Select"}
            </button>
            {owned ? (
              <button onClick={() => onRead(v)}>Read this volume</button>
            ) : st === "active" || st === "queued" ? (
              <button disabled>{st === "active" ? "Downloading…" : "Queued"}</button>
            ) : (
              <button onClick={() => onDownload([v])}>Download this volume</button>
            )}
          </div>
        </div>
        <button aria-label="Next" disabled={i === plan.length - 1} onClick={() => go(1)}>
          ›
        </button>
      </div>
      <div className="dsc-viewer-strip">
        {plan.map((x, k) => (
          <button key={x.n} aria-label={`Volume ${x.n}`} aria-current={k === i} className={selected.has(x.n) ? "dsc-picked" : undefined} onClick={() => setI(k)}>
            {thumbs?.get(x.n) ? <img src={thumbs.get(x.n)} alt="" loading="lazy" data-adult={adult} /> : pad2(x.n)}
          </button>
        ))}
      </div>
      {selected.size > 0 && <button onClick={() => onDownload(plan.filter((x) => selected.has(x.n)))}>Download {selected.size} selected</button>}
    </div>
  );
}
