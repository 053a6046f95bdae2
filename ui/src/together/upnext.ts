// What the Up next tab offers: the volumes or chapters after the reader's
// place, and library titles, without what is already queued or suggested.
import { normalizeTitle } from "../catalog";
import type { QueueItem } from "./session";

export type Candidate = Omit<QueueItem, "id">;

const sameItem = (a: Candidate, b: Candidate): boolean =>
  a.series.toLowerCase() === b.series.toLowerCase() && (a.volume ?? null) === (b.volume ?? null) && (a.chapter ?? null) === (b.chapter ?? null);

export function taken(item: Candidate, lists: Candidate[][]): boolean {
  return lists.some((l) => l.some((x) => sameItem(x, item)));
}

// The volumes whose first chapter comes after the current one (or is
// unknown); without volumes, the chapters after the current one.
export function nextCandidates(
  series: string,
  chapter: number,
  volumes: { n: number; startIndex: number }[],
  chapters: { index: number; label: string }[],
  lists: Candidate[][],
): Candidate[] {
  const all: Candidate[] = volumes.length
    ? volumes.filter((v) => !(v.startIndex >= 0) || v.startIndex > chapter).map((v) => ({ series, volume: v.n, label: `Vol. ${v.n}` }))
    : chapters.filter((c) => c.index > chapter).map((c) => ({ series, chapter: c.index, label: c.label }));
  return all.filter((c) => !taken(c, lists));
}

// Library titles for "Another series": 4 without a search, up to 6 matches with one.
export function otherTitles<T extends { title: string }>(library: T[], current: string, query: string): T[] {
  const cur = normalizeTitle(current);
  const others = library.filter((s) => normalizeTitle(s.title) !== cur);
  const q = query.trim().toLowerCase();
  return q ? others.filter((s) => s.title.toLowerCase().includes(q)).slice(0, 6) : others.slice(0, 4);
}

// Whole-series items: series and label are both the title.
export const wholeSeries = (title: string): Candidate => ({ series: title, label: title });
