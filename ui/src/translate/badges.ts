// What the series page shows under a volume about the background queue, and
// the pages of a volume as the queue takes them.
import type { QueueSnapshot } from "./queue";

export type VolumeBadge = { text: string; title: string; state: "done" | "paused" | "running" | "waiting" };

const QUEUED = "In the translation queue — Notifications › Queue";

export function volumeBadge(q: QueueSnapshot, id: string): VolumeBadge | null {
  const i = q.jobs.findIndex((j) => j.id === id);
  if (i === 0) {
    const j = q.jobs[0];
    if (q.paused) return { text: "Translation paused", title: QUEUED, state: "paused" };
    const pct = j.total > 0 ? Math.floor((j.done / j.total) * 100) : 0;
    return { text: `Translating · ${pct}%`, title: QUEUED, state: "running" };
  }
  if (i > 0) return { text: "Waiting to translate", title: QUEUED, state: "waiting" };
  if (q.finished[id] === 0) return { text: "Translated", title: "Translated — opens with the translation ready", state: "done" };
  return null;
}

// Every page of the chapters, in chapter order; null while a count is unknown.
export function volumePages(chapters: number[], pageCount: (chapter: number) => number | undefined): [number, number][] | null {
  const out: [number, number][] = [];
  for (const c of [...chapters].sort((a, b) => a - b)) {
    const n = pageCount(c);
    if (n === undefined) return null;
    for (let p = 0; p < n; p++) out.push([c, p]);
  }
  return out;
}
