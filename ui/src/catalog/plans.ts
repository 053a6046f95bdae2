// What lies beyond a series' plan: announced volumes, chapters out since, and
// for a finished series the chapters that close its last volume.
import type { CatalogSeries, PlanVolume } from "./types";

export interface PlanExtras {
  volumes: NonNullable<CatalogSeries["pendingVolumes"]>;
  chapters: number[];
  tail: number[];
}

export function planExtras(series: CatalogSeries, sourceChapters?: number[] | null): PlanExtras {
  const planned = (series.volumePlan ?? []).filter((v) => Array.isArray(v.chapters) && v.chapters.length);
  if (!planned.length) return { volumes: [], chapters: [], tail: [] };
  const maxVolume = Math.max(...planned.map((v) => v.n));
  const maxChapter = Math.max(...planned.flatMap((v) => v.chapters));
  const volumes = (series.pendingVolumes ?? []).filter((p) => p && p.n > maxVolume);
  const raw = sourceChapters ?? series.newChapters ?? [];
  const candidates = [...new Set(raw.map(Number))].filter((c) => Number.isFinite(c) && c > maxChapter).sort((a, b) => a - b);
  const completed = (series.status ?? "").toLowerCase() === "completed";
  const closeBelow = Math.floor(maxChapter) + 1;
  const tail = completed && !volumes.length ? candidates.filter((c) => c <= closeBelow) : [];
  const inTail = new Set(tail);
  return { volumes, chapters: candidates.filter((c) => !inTail.has(c)), tail };
}

// The plan with the tail folded into its highest volume.
export function foldTail(plan: PlanVolume[], tail: number[]): PlanVolume[] {
  if (!plan.length || !tail.length) return plan;
  const last = plan.reduce((a, b) => (b.n > a.n ? b : a));
  const chapters = [...new Set([...last.chapters, ...tail])].sort((a, b) => a - b);
  return plan.map((v) => (v === last ? { ...v, chapters, count: chapters.length } : v));
}
