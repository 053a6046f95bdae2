// Volume covers from the account service: one answer per series and size,
// kept for the run; at most three lookups in flight, the rest wait in line,
// and a lookup nobody waits for any more leaves the line without running.
import { thumbCoverUrl } from "./covers";
import { idOf, type CatalogSeries } from "./types";

export type VolumeCoverMap = Map<number, string>;

export interface VolumeCoverDeps {
  base(): Promise<string>;
  get(path: string): Promise<Response>;
}

export function volumeCoversPath(series: CatalogSeries, thumb: boolean): string {
  const n = Number(series.vols) > 0 ? Number(series.vols) : series.volumePlan?.length || 1;
  const q = new URLSearchParams({ seriesId: idOf(series), title: series.title ?? "", vols: String(n) });
  if (thumb) q.set("thumb", "256");
  return `/api/covers?${q}`;
}

// The answer's covers by volume number; nothing unless it matched.
export function parseVolumeCovers(answer: unknown, origin: string): VolumeCoverMap {
  const out: VolumeCoverMap = new Map();
  const o = answer as { matched?: unknown; covers?: unknown } | null;
  if (!o || o.matched !== true || !o.covers || typeof o.covers !== "object") return out;
  const base = origin.replace(/\/+$/, "");
  for (const [k, v] of Object.entries(o.covers as Record<string, unknown>)) {
    const n = Number(k);
    if (!Number.isFinite(n) || typeof v !== "string" || !v) continue;
    const abs = /^https?:/i.test(v) ? v : `${base}${v.startsWith("/") ? "" : "/"}${v}`;
    out.set(n, thumbCoverUrl(abs));
  }
  return new Map([...out].sort((a, b) => a[0] - b[0]));
}

export const firstVolumeCover = (m: VolumeCoverMap): string => m.values().next().value ?? "";

const LIMIT = 3;

export function createVolumeCovers(deps: VolumeCoverDeps) {
  const done = new Map<string, VolumeCoverMap>();
  type Waiter = (m: VolumeCoverMap) => void;
  const waiting = new Map<string, { series: CatalogSeries; thumb: boolean; waiters: Set<Waiter> }>();
  const line: string[] = [];
  let running = 0;

  async function fetchOne(series: CatalogSeries, thumb: boolean): Promise<VolumeCoverMap> {
    try {
      const res = await deps.get(volumeCoversPath(series, thumb));
      if (!res.ok) return new Map();
      return parseVolumeCovers(await res.json(), await deps.base());
    } catch {
      return new Map();
    }
  }

  function pump(): void {
    while (running < LIMIT && line.length) {
      const key = line.shift()!;
      const w = waiting.get(key);
      if (!w || !w.waiters.size) {
        waiting.delete(key);
        continue;
      }
      running++;
      void fetchOne(w.series, w.thumb).then((m) => {
        running--;
        done.set(key, m);
        waiting.delete(key);
        for (const fn of w.waiters) fn(m);
        pump();
      });
    }
  }

  // Calls `fn` with the series' covers (at once when known); the returned
  // function stops waiting.
  function request(series: CatalogSeries, thumb: boolean, fn: Waiter): () => void {
    const key = `${idOf(series)}|${thumb ? 1 : 0}`;
    const known = done.get(key);
    if (known) {
      fn(known);
      return () => {};
    }
    let w = waiting.get(key);
    if (!w) {
      w = { series, thumb, waiters: new Set() };
      waiting.set(key, w);
      line.push(key);
    }
    w.waiters.add(fn);
    const entry = w;
    pump();
    return () => entry.waiters.delete(fn);
  }

  return { request, known: (series: CatalogSeries, thumb: boolean) => done.get(`${idOf(series)}|${thumb ? 1 : 0}`) };
}

export type VolumeCovers = ReturnType<typeof createVolumeCovers>;
