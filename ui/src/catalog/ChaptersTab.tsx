// A series' chapters by volume, each downloadable loose, with a selection.
import { useEffect, useState } from "react";
import { chapterGroups, chapterJobState, hasChapter, pad2 } from "./discover";
import type { DiscoverJob } from "../model/services";
import type { CatalogSeries, PlanVolume } from "./types";

export interface ChaptersTabProps {
  series: CatalogSeries;
  plan: PlanVolume[];
  beyond: number[];
  items: readonly DiscoverJob[];
  // chapters in the library or downloaded; null while asked
  owned: number[] | null;
  // pages per chapter, when the source's counts are known
  pages: Map<number, number> | null;
  // one plan entry per volume with its chapters; no plan for all, with
  // every chapter that stands for
  onDownload(plan: PlanVolume[] | null, label: string, every?: PlanVolume[]): void;
}

const unit = (n: number) => (n === 1 ? "chapter" : "chapters");

export function ChaptersTab({ series, plan, beyond, items, owned, pages, onDownload }: ChaptersTabProps) {
  const groups = chapterGroups(plan, beyond);
  const [open, setOpen] = useState(0);
  const [picked, setPicked] = useState<Map<number, number>>(new Map());
  useEffect(() => setPicked(new Map()), [series]);
  const all = groups.flatMap((g) => g.chapters.map((c) => [c, g.vol] as const));
  if (!all.length) return <p>No chapter list is available for this series yet.</p>;
  const have = owned ?? [];
  const inLibrary = all.filter(([c]) => hasChapter(have, c)).length;
  const pick = (list: readonly (readonly [number, number])[], on: boolean) => {
    const next = new Map(picked);
    for (const [c, v] of list) {
      if (on) next.set(c, v);
      else next.delete(c);
    }
    setPicked(next);
  };
  const planOf = (list: readonly (readonly [number, number])[]): PlanVolume[] => {
    const byVol = new Map<number, number[]>();
    for (const [c, v] of list) byVol.set(v, [...(byVol.get(v) ?? []), c]);
    return [...byVol].map(([n, chapters]) => ({ n, chapters: chapters.sort((a, b) => a - b), count: chapters.length }));
  };
  const one = (c: number, v: number) => onDownload([{ n: v, chapters: [c], count: 1 }], `Ch. ${c}`);
  return (
    <div className="dsc-chapters-tab">
      <div className="dsc-actions">
        <button onClick={() => pick(all, true)}>Select all</button>
        <button onClick={() => pick(all, false)}>None</button>
        <button onClick={() => onDownload(null, "all chapters", planOf(all))}>Download all</button>
        {owned && (
          <span className="dsc-sub">
            {inLibrary} of {all.length} in library
          </span>
        )}
      </div>
      {groups.map((g, i) => {
        const rows = g.chapters.map((c) => [c, g.vol] as const);
        return (
          <details key={g.vol} open={i === open} onToggle={(e) => (e.currentTarget as HTMLDetailsElement).open && setOpen(i)}>
            <summary>
              {g.vol === 0 ? "Sin volumen" : `Vol. ${pad2(g.vol)}`} <span className="dsc-sub">{g.chapters.length}</span>
            </summary>
            <div className="dsc-actions">
              <button onClick={() => pick(rows, true)}>Select vol.</button>
              <button onClick={() => pick(rows, false)}>None</button>
            </div>
            <ul className="dsc-chapters">
              {g.chapters.map((c) => {
                const st = chapterJobState(series, items, c);
                const mine = hasChapter(have, c);
                return (
                  <li key={c}>
                    <input type="checkbox" aria-label={`Select chapter ${c}`} checked={picked.has(c)} onChange={() => pick([[c, g.vol]], !picked.has(c))} />
                    Ch. {c}
                    {pages?.get(c) ? <span className="dsc-sub">{pages.get(c) === 1 ? "1 page" : `${pages.get(c)} pages`}</span> : null}
                    {st === "active" || st === "queued" ? (
                      <span className="dsc-spin" role="status" aria-label={st === "active" ? "Downloading…" : "Queued"} />
                    ) : mine || st === "done" ? (
                      <>
                        <span className="dsc-pill">{mine ? "In library" : "Downloaded"}</span>
                        <button aria-label={`Download chapter ${c} again`} onClick={() => one(c, g.vol)}>
                          ↻
                        </button>
                      </>
                    ) : (
                      <button aria-label={`Download chapter ${c} (loose)`} onClick={() => one(c, g.vol)}>
                        ↓
                      </button>
                    )}
                  </li>
                );
              })}
            </ul>
          </details>
        );
      })}
      {picked.size > 0 && (
        <div className="dsc-selbar">
          {picked.size} {unit(picked.size)} selected
          <button onClick={() => setPicked(new Map())}>Clear</button>
          <button
            onClick={() => {
              onDownload(planOf([...picked]), `${picked.size} ${unit(picked.size)}`);
              setPicked(new Map());
            }}
          >
            Download {picked.size}
          </button>
        </div>
      )}
    </div>
  );
}
