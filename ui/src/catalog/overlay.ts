// Approved contributions on top of the catalog: new series and field edits
// the reviewers accepted, fetched with the index and kept for offline starts.
import { normalizeTitle } from "./titles";
import { idOf, type CatalogSeries, type PlanVolume } from "./types";

export const OVERLAY_KEY = "varnel.contrib.overlay";

export interface ContribOverlay {
  added: Array<Record<string, unknown> & { id?: string | number; title?: string; contributor?: string | null }>;
  edits: Record<string, Record<string, unknown>>;
}

export function isOverlay(v: unknown): v is ContribOverlay {
  const o = v as ContribOverlay;
  return !!o && typeof o === "object" && Array.isArray(o.added) && !!o.edits && typeof o.edits === "object" && !Array.isArray(o.edits);
}

const text = (v: unknown): string => (typeof v === "string" ? v.trim() : "");
const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((s): s is string => typeof s === "string" && !!s.trim()) : []);
const count = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) && v >= 0 ? Math.floor(v) : null);

// One fields object applied to a copy of a record.
export function applyFields(record: CatalogSeries, fields: Record<string, unknown>): CatalogSeries {
  const r: CatalogSeries = { ...record };
  for (const key of ["title", "author", "description", "status", "coverImage"] as const) if (text(fields[key])) r[key] = fields[key] as string;
  const alt = strings(fields.altTitles);
  if (alt.length) r.altTitles = [...new Set([...(r.altTitles ?? []), ...alt])];
  const genres = strings(fields.genres);
  if (genres.length) {
    r.genres = genres;
    r.genre = genres[0];
  }
  const chapters = count(fields.chapters);
  if (!Array.isArray(r.volumePlan)) {
    if (chapters !== null) r.chaps = chapters;
    return r;
  }
  const plan = new Map<number, PlanVolume>(r.volumePlan.map((v) => [v.n, v]));
  const volumes = count(fields.volumes);
  for (let n = 1; volumes !== null && n <= volumes; n++) if (!plan.has(n)) plan.set(n, { n, chapters: [], count: 0, sizeBytes: 0 });
  if (Array.isArray(fields.volumePlan))
    for (const row of fields.volumePlan as Array<{ n?: unknown; chapters?: unknown }>) {
      const n = count(row?.n);
      if (!n) continue;
      const list = (Array.isArray(row.chapters) ? row.chapters : []).map(Number).filter(Number.isFinite);
      plan.set(n, { ...plan.get(n), n, chapters: list, count: list.length, sizeBytes: plan.get(n)?.sizeBytes ?? 0 });
    }
  r.volumePlan = [...plan.values()].sort((a, b) => a.n - b.n);
  if (chapters !== null) r.chaps = chapters;
  return r;
}

export function mergeOverlay(list: CatalogSeries[], overlay: unknown): CatalogSeries[] {
  if (!isOverlay(overlay)) return list;
  const { added, edits } = overlay;
  const out = list.map((s) => {
    const e = edits[idOf(s)];
    return e && typeof e === "object" ? applyFields(s, e) : s;
  });
  const keys = new Set(out.map((s) => normalizeTitle(s.title ?? "")));
  for (const a of added) {
    if (!a || (a.id !== 0 && !a.id) || !text(a.title)) continue;
    const key = normalizeTitle(a.title as string);
    if (keys.has(key)) continue;
    let rec: CatalogSeries = {
      id: a.id,
      title: a.title,
      contributed: true,
      contributor: typeof a.contributor === "string" ? a.contributor : null,
      genres: [],
      altTitles: [],
      volumePlan: [],
    };
    rec = applyFields(rec, a);
    const e = edits[String(a.id)];
    if (e && typeof e === "object") rec = applyFields(rec, e);
    out.push(rec);
    keys.add(key);
  }
  return out;
}

export interface OverlayDeps {
  base(): Promise<string>;
  fetch(url: string, init?: RequestInit): Promise<Response>;
  get(key: string): string | null;
  set(key: string, value: string): void;
}

export function storedOverlay(deps: Pick<OverlayDeps, "get">): ContribOverlay | null {
  try {
    const v: unknown = JSON.parse(deps.get(OVERLAY_KEY) ?? "null");
    return isOverlay(v) ? v : null;
  } catch {
    return null;
  }
}

// The service's overlay, stored when well formed; else the stored one.
export async function fetchOverlay(deps: OverlayDeps): Promise<ContribOverlay | null> {
  try {
    const res = await deps.fetch((await deps.base()) + "/api/contrib/catalog", { method: "GET", headers: { accept: "application/json" }, cache: "no-store" });
    if (!res.ok) throw new Error(`http ${res.status}`);
    const v: unknown = await res.json();
    if (!isOverlay(v)) throw new Error("bad overlay");
    deps.set(OVERLAY_KEY, JSON.stringify(v));
    return v;
  } catch {
    return storedOverlay(deps);
  }
}
