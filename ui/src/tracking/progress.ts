// Local reading progress in a site's terms: chapter units per series, the
// chapters and volumes read, and the patch reading may write.
import type { Patch, TrackerDate, TrackerEntry, TrackerMedia } from "./contract";

export type UnitRecord = { n: (number | null)[]; v: (number | null)[]; at: number } | { seq: number; len: number; at: number };
export type UnitStore = Record<string, UnitRecord>;
export const UNITS_CAP = 1500;

export interface Units {
  n: (number | null)[];
  v: (number | null)[];
}

export function readUnits(rec: unknown): Units | null {
  if (!rec || typeof rec !== "object") return null;
  const r = rec as Record<string, unknown>;
  if (Array.isArray(r.n)) return { n: r.n.map(numberOrNull), v: Array.isArray(r.v) ? r.v.map(numberOrNull) : [] };
  if (typeof r.seq === "number" && typeof r.len === "number" && r.len > 0) {
    return { n: Array.from({ length: r.len }, (_, i) => (r.seq as number) + i), v: [] };
  }
  return null;
}

const numberOrNull = (x: unknown): number | null => (typeof x === "number" && Number.isFinite(x) ? x : null);
const asNumber = (x: unknown): number | null => {
  const n = typeof x === "string" && x.trim() !== "" ? Number(x) : x;
  return numberOrNull(n);
};

// Keeps the newest records only.
export function pruneUnits(store: UnitStore, cap = UNITS_CAP): UnitStore {
  const keys = Object.keys(store);
  if (keys.length <= cap) return store;
  keys.sort((a, b) => (store[b].at ?? 0) - (store[a].at ?? 0));
  return Object.fromEntries(keys.slice(0, cap).map((k) => [k, store[k]]));
}

export interface VolumeRow {
  n: string;
  chapterUnit?: boolean;
  wholeVolume?: boolean;
  chapters: { index: number; num: unknown }[];
}

// The units the series page's rows show, or null when they add nothing new.
export function unitsFromRows(rows: readonly VolumeRow[], stored: unknown, now: number): UnitRecord | null {
  if (!rows.length) return null;
  const n: (number | null)[] = [];
  const v: (number | null)[] = [];
  for (const row of rows) {
    for (const ch of row.chapters ?? []) {
      if (!Number.isInteger(ch.index) || ch.index < 0 || ch.index > 20000) continue;
      n[ch.index] = row.wholeVolume && row.chapters.length === 1 ? null : asNumber(ch.num);
      v[ch.index] = row.chapterUnit ? null : asNumber(row.n);
    }
  }
  for (let i = 0; i < n.length; i++) {
    if (n[i] === undefined) n[i] = null;
    if (v[i] === undefined) v[i] = null;
  }
  const old = stored && typeof stored === "object" ? (stored as Record<string, unknown>) : null;
  if (old && Array.isArray(old.n) && JSON.stringify(old.n) === JSON.stringify(n) && JSON.stringify(old.v ?? []) === JSON.stringify(v)) return null;
  return { n, v, at: now };
}

// A record for the numbers of a series folder's chapters, or null.
export function unitsFromNumbers(nums: readonly (number | null)[], now: number): UnitRecord | null {
  if (!nums.length || nums.every((x) => x == null)) return null;
  const first = nums[0];
  if (first != null && nums.every((x, i) => x === first + i)) return { seq: first, len: nums.length, at: now };
  return { n: nums.map((x) => (x == null ? null : x)), v: [], at: now };
}

export interface PlanVolumeLike {
  n: number | string;
  chapters?: readonly (number | string)[];
}

export interface LocalProgress {
  chapters: number;
  volumes: number;
  estimated: boolean;
}

function planChaptersUpTo(plan: readonly PlanVolumeLike[] | undefined, volumes: number): number {
  let best = 0;
  for (const vol of plan ?? []) {
    if (Number(vol.n) > volumes) continue;
    for (const c of vol.chapters ?? []) if (Number(c) > best) best = Number(c);
  }
  return best;
}

export function localProgressOf(read: number, units: Units | null, volumeArchives: boolean, plan?: readonly PlanVolumeLike[]): LocalProgress {
  if (read <= 0) return { chapters: 0, volumes: 0, estimated: false };
  if (units) {
    let chapters = 0;
    for (let i = 0; i < Math.min(read, units.n.length); i++) {
      const c = units.n[i];
      if (c != null && c > chapters) chapters = c;
    }
    // A volume counts once the last chapter that belongs to it is read.
    const lastIndex = new Map<number, number>();
    units.v.forEach((vol, i) => {
      if (vol != null) lastIndex.set(vol, i);
    });
    let volumes = 0;
    for (const [vol, last] of lastIndex) if (last < read && vol > volumes) volumes = vol;
    if (chapters === 0 && volumes > 0) chapters = planChaptersUpTo(plan, volumes);
    return { chapters: Math.floor(chapters), volumes: Math.floor(volumes), estimated: false };
  }
  if (volumeArchives) return { chapters: Math.floor(planChaptersUpTo(plan, read)), volumes: read, estimated: false };
  return { chapters: read, volumes: 0, estimated: true };
}

export function today(now = new Date()): TrackerDate {
  return { year: now.getFullYear(), month: now.getMonth() + 1, day: now.getDate() };
}

// What reading may write: never lowers the site's progress and never
// touches a completed entry.
export function progressPatch(local: LocalProgress, media: Pick<TrackerMedia, "status" | "chapters" | "volumes">, entry: TrackerEntry | null, fields: { volumes: boolean }, now = new Date()): Patch | null {
  const localVolumes = fields.volumes ? local.volumes : 0;
  if (local.chapters === 0 && localVolumes === 0) return null;
  if (entry?.status === "completed") return null;
  const chapters = Math.max(entry?.progress ?? 0, local.chapters);
  const volumes = Math.max(entry?.volumes ?? 0, localVolumes);
  const complete = media.status === "finished" && ((media.chapters > 0 && chapters >= media.chapters) || (media.volumes > 0 && volumes >= media.volumes));
  if (entry && !complete && chapters === entry.progress && volumes === entry.volumes) return null;
  const patch: Patch = { progress: chapters };
  if (fields.volumes) patch.volumes = volumes;
  if (complete) {
    patch.status = "completed";
    patch.completedAt = today(now);
    if (media.chapters > 0) patch.progress = Math.max(chapters, media.chapters);
    if (fields.volumes && media.volumes > 0) patch.volumes = Math.max(volumes, media.volumes);
  } else {
    patch.status = entry?.status === "rereading" ? "rereading" : "reading";
  }
  if (!entry?.startedAt?.year) patch.startedAt = today(now);
  return patch;
}

// The chapter numbers of series folders, four at a time.
export async function learnNumbers<T>(
  list: readonly T[],
  pathOf: (s: T) => string,
  ask: (path: string) => Promise<(number | null)[] | null>,
  onProgress?: (p: { phase: "numbers"; done: number; total: number }) => void,
  now: () => number = Date.now,
): Promise<Map<T, UnitRecord>> {
  const out = new Map<T, UnitRecord>();
  let next = 0;
  let done = 0;
  const worker = async () => {
    while (next < list.length) {
      const s = list[next++];
      onProgress?.({ phase: "numbers", done, total: list.length });
      const nums = await ask(pathOf(s)).catch(() => null);
      done++;
      const rec = Array.isArray(nums) ? unitsFromNumbers(nums, now()) : null;
      if (rec) out.set(s, rec);
    }
  };
  await Promise.all([worker(), worker(), worker(), worker()]);
  return out;
}
