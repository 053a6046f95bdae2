// Volume plans as the user corrected them, volumes taken from another
// source, and how a source's chapter list compares with a plan.
import type { PlanOverrides } from "../model/services";
import { jsonSetting } from "../model/settings";
import type { PlanVolume } from "../model/wire";
import { sendWindowEvent, WindowEvents } from "../model/windowEvents";
import { suwayomi } from "./calls";
import type { CatalogSeries as QueueSeries, VolumeSources } from "./records";

export type PlanVol = PlanVolume & { count?: number };

// A catalog series as matching and plans read it.
export interface CatalogSeries {
  id: string;
  catalogId?: string;
  title: string;
  titleRomaji?: string;
  altTitles?: string[];
  author?: string;
  chaps?: number;
  vols?: number;
  volumePlan?: PlanVol[];
  catalogPlan?: PlanVol[];
  planEdited?: number;
  pendingVolumes?: { n: number; at?: string | number; cover?: string }[];
  newChapters?: number[];
  unverified?: boolean;
}

export interface PlanOverride {
  add: Record<string, number>;
  drop: number[];
}

export interface VolumeSource {
  sourceId: string;
  sourceName: string;
  mangaId: number;
  matchTitle: string;
}

const isMap = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

export const planOverrides = jsonSetting<Record<string, PlanOverride>>("varnel.downloads.planOverrides", () => ({}), (v) =>
  isMap(v) ? (v as Record<string, PlanOverride>) : undefined,
);
export const volumeSources = jsonSetting<Record<string, Record<string, VolumeSource>>>("varnel.downloads.volumeSources", () => ({}), (v) =>
  isMap(v) ? (v as Record<string, Record<string, VolumeSource>>) : undefined,
);

// Number display: integers as they are, others to two decimals.
export const fmtNum = (n: number): string => (Number.isInteger(n) ? String(n) : String(Math.round(n * 100) / 100));

// Ascending, runs of consecutive integers as "a–b" (or with `dash`).
export function chapterList(nums: readonly number[], dash = "–"): string {
  const xs = [...new Set(nums)].sort((a, b) => a - b);
  const out: string[] = [];
  for (let i = 0; i < xs.length; i++) {
    let j = i;
    if (Number.isInteger(xs[i])) while (j + 1 < xs.length && Number.isInteger(xs[j + 1]) && xs[j + 1] === xs[j] + 1) j++;
    out.push(j > i ? `${fmtNum(xs[i])}${dash}${fmtNum(xs[j])}` : fmtNum(xs[i]));
    i = j;
  }
  return out.join(", ");
}

export const volLabel = (n: number): string => `Vol. ${fmtNum(n).padStart(2, "0")}`;
export const volLabels = (ns: readonly number[]): string => ns.map(volLabel).join(", ");
const plural = (k: number, one: string, many: string): string => (k === 1 ? one : many);

function readOverride(id: string): PlanOverride | null {
  const o = planOverrides.get()[id];
  if (!isMap(o)) return null;
  const add = isMap(o.add) ? (o.add as Record<string, number>) : {};
  const drop = Array.isArray(o.drop) ? o.drop.filter((x) => typeof x === "number") : [];
  return { add, drop };
}

export const planOverrideOf = (id: string): PlanOverride | null => readOverride(id);

function writeOverride(id: string, o: PlanOverride | null): void {
  const all = { ...planOverrides.get() };
  if (!o || (!Object.keys(o.add).length && !o.drop.length)) delete all[id];
  else all[id] = { add: o.add, drop: [...new Set(o.drop)].sort((a, b) => a - b) };
  planOverrides.set(all);
  sendWindowEvent(WindowEvents.planOverride, { id });
}

const keyOf = (c: number): string => fmtNum(c);

export function assignChapter(id: string, chapter: number, volume: number): void {
  const o = readOverride(id) ?? { add: {}, drop: [] };
  o.add = { ...o.add, [keyOf(chapter)]: volume };
  o.drop = o.drop.filter((c) => c !== chapter);
  writeOverride(id, o);
}

export function ignoreChapters(id: string, chapters: readonly number[]): void {
  const o = readOverride(id) ?? { add: {}, drop: [] };
  const add = { ...o.add };
  for (const c of chapters) delete add[keyOf(c)];
  writeOverride(id, { add, drop: [...o.drop, ...chapters] });
}

export function undoChapter(id: string, chapter: number): void {
  const o = readOverride(id);
  if (!o) return;
  const add = { ...o.add };
  for (const k of Object.keys(add)) if (Number(k) === chapter) delete add[k];
  writeOverride(id, { add, drop: o.drop.filter((c) => c !== chapter) });
}

export const resetPlan = (id: string): void => writeOverride(id, null);

// Stores the edited plan as its difference from the catalog's.
export function savePlan(id: string, catalogPlan: readonly PlanVol[], edited: readonly PlanVol[]): void {
  const was = new Map<number, number>();
  for (const v of catalogPlan) for (const c of v.chapters) was.set(c, v.n);
  const now = new Set<number>();
  const add: Record<string, number> = {};
  for (const v of edited)
    for (const c of v.chapters) {
      now.add(c);
      if (was.get(c) !== v.n) add[keyOf(c)] = v.n;
    }
  const drop = [...was.keys()].filter((c) => !now.has(c));
  writeOverride(id, { add, drop });
}

export function applyPlanOverride(plan: readonly PlanVol[], o: PlanOverride | null): PlanVol[] {
  if (!o) return plan.map((v) => ({ ...v, chapters: [...v.chapters] }));
  const moved = new Set<number>([...o.drop, ...Object.keys(o.add).map(Number)]);
  const vols = new Map<number, PlanVol>();
  for (const v of plan) vols.set(v.n, { ...v, chapters: v.chapters.filter((c) => !moved.has(c)) });
  for (const [k, n] of Object.entries(o.add)) {
    const c = Number(k);
    if (!Number.isFinite(c) || typeof n !== "number") continue;
    let v = vols.get(n);
    if (!v) vols.set(n, (v = { n, chapters: [] }));
    v.chapters.push(c);
  }
  const out: PlanVol[] = [];
  for (const v of vols.values()) {
    v.chapters.sort((a, b) => a - b);
    if (v.count !== undefined) v.count = v.chapters.length;
    if (v.chapters.length) out.push(v);
  }
  return out.sort((a, b) => a.n - b.n);
}

export const seriesKey = (s: { id: string; catalogId?: string }): string => String(s.catalogId ?? s.id);

// The plan used for downloads: the catalog's plan with the user's changes.
export function withPlanChanges<T extends CatalogSeries>(series: T): T {
  const base = series.catalogPlan ?? series.volumePlan;
  const o = readOverride(seriesKey(series));
  if (!o || !base) return series;
  return { ...series, volumePlan: applyPlanOverride(base, o), catalogPlan: base, planEdited: Object.keys(o.add).length + o.drop.length };
}

export function volumeSourcesOf(id: string): Record<string, VolumeSource> {
  const m = volumeSources.get()[id];
  return isMap(m) ? m : {};
}

export function setVolumeSource(id: string, volumes: readonly number[], choice: VolumeSource | null): void {
  const all = { ...volumeSources.get() };
  const m = { ...volumeSourcesOf(id) };
  for (const n of volumes) {
    if (choice) m[fmtNum(n)] = { sourceId: choice.sourceId, sourceName: choice.sourceName, mangaId: choice.mangaId, matchTitle: choice.matchTitle };
    else delete m[fmtNum(n)];
  }
  if (Object.keys(m).length) all[id] = m;
  else delete all[id];
  volumeSources.set(all);
  sendWindowEvent(WindowEvents.sourcePin, { id });
}

export interface SourceEntries {
  nums: number[];
  byVolume: boolean;
}

// Whole volumes: no name starts like a chapter and four fifths start "vol".
export function listsWholeVolumes(names: readonly string[]): boolean {
  if (!names.length) return false;
  const ns = names.map((n) => n.trim().toLowerCase());
  if (ns.some((n) => /^ch(apter|\.| )/.test(n))) return false;
  return ns.filter((n) => /^vol(ume|\.| )/.test(n)).length * 5 >= ns.length * 4;
}

export function entriesOf(list: readonly { number: number; name: string }[]): SourceEntries {
  const nums = [...new Set(list.map((c) => c.number).filter((n) => Number.isFinite(n)))].sort((a, b) => a - b);
  return { nums, byVolume: listsWholeVolumes(list.map((c) => c.name ?? "")) };
}

export interface PlanComparison {
  byVolume: boolean;
  count: number;
  min: number;
  max: number;
  extra: number[];
  missing: number[];
  missingVols?: number;
}

export function compareWithPlan(entries: SourceEntries, plan: readonly PlanVolume[]): PlanComparison {
  const nums = entries.nums;
  const have = new Set(nums);
  const base = { byVolume: entries.byVolume, count: nums.length, min: nums.length ? Math.min(...nums) : 0, max: nums.length ? Math.max(...nums) : 0 };
  const asc = (xs: number[]) => [...new Set(xs)].sort((a, b) => a - b);
  if (entries.byVolume) {
    const gone = plan.filter((v) => !have.has(v.n));
    return { ...base, extra: [], missing: asc(gone.flatMap((v) => v.chapters)), missingVols: gone.length };
  }
  const planned = new Set(plan.flatMap((v) => v.chapters));
  return { ...base, extra: planned.size ? nums.filter((c) => !planned.has(c)) : [], missing: asc([...planned].filter((c) => !have.has(c))) };
}

export interface Renumbering {
  kind: "plan-split" | "source-split";
  count: number;
  planExample: string;
  sourceExample: string;
}

export function numberedDifferently(cmp: PlanComparison): Renumbering | null {
  const extraInts = new Set(cmp.extra.filter(Number.isInteger));
  const extraParts = cmp.extra.filter((c) => !Number.isInteger(c));
  const planHits = cmp.missing.filter((c) => !Number.isInteger(c) && extraInts.has(Math.trunc(c)));
  const srcHits = cmp.missing.filter((c) => Number.isInteger(c) && extraParts.some((e) => Math.trunc(e) === c));
  const planWins = planHits.length >= srcHits.length;
  const hits = planWins ? planHits : srcHits;
  if (hits.length < 3 || hits.length < 0.3 * cmp.missing.length) return null;
  const whole = Math.trunc(hits[0]);
  const parts = (xs: number[]) =>
    xs
      .filter((c) => Math.trunc(c) === whole)
      .slice(0, 2)
      .map(fmtNum)
      .join(", ");
  return planWins
    ? { kind: "plan-split", count: hits.length, planExample: parts(cmp.missing.filter((c) => !Number.isInteger(c))), sourceExample: fmtNum(whole) }
    : { kind: "source-split", count: hits.length, planExample: fmtNum(whole), sourceExample: parts(extraParts) };
}

export type SourceCheck =
  | { state: "checking" }
  | { state: "notFound" }
  | { state: "unreachable" }
  | { state: "found"; entries: SourceEntries; cmp: PlanComparison; renumbered: Renumbering | null };

const hasChapters = (plan: readonly PlanVolume[]) => plan.some((v) => v.chapters.length);

// The status shown in source lists.
export function sourceStatus(check: SourceCheck, plan: readonly PlanVolume[]): string {
  if (check.state === "checking") return "Checking…";
  if (check.state === "notFound") return "Not found";
  if (check.state === "unreachable") return "Unreachable";
  if (!hasChapters(plan)) return "";
  const { cmp } = check;
  if (check.renumbered) return "Numbered differently";
  const k = cmp.byVolume ? (cmp.missingVols ?? 0) : cmp.missing.length;
  const e = cmp.extra.length;
  if (!k && !e) return "Matches the plan";
  if (cmp.byVolume && k) return `${k} ${plural(k, "volume", "volumes")} missing`;
  if (k) return `${k} missing${e ? ` · +${e}` : ""}`;
  return `+${e} extra`;
}

export function offerSummary(cmp: PlanComparison): string {
  if (cmp.byVolume) return `${cmp.count} ${plural(cmp.count, "volume", "volumes")}${cmp.count > 0 ? ` · Vol. ${fmtNum(cmp.min)}–${fmtNum(cmp.max)}` : ""}`;
  return `${cmp.count} ${plural(cmp.count, "chapter", "chapters")}${cmp.count > 0 ? ` · ch. ${fmtNum(cmp.min)}–${fmtNum(cmp.max)}` : ""}`;
}

export const shortSummary = (cmp: PlanComparison): string =>
  cmp.byVolume ? `${cmp.count} ${plural(cmp.count, "vol", "vols")}` : `${cmp.count} ch`;

// A line of the picker: its short count and how it stands against the plan.
export function pickerLine(check: SourceCheck, plan: readonly PlanVolume[]): string {
  if (check.state === "checking") return "checking…";
  if (check.state === "notFound") return "not found";
  if (check.state === "unreachable") return "unreachable";
  const { cmp } = check;
  let s = shortSummary(cmp);
  if (!hasChapters(plan)) return s;
  if (check.renumbered) return `${s} · numbered differently`;
  if (cmp.extra.length) s += ` · +${cmp.extra.length} extra`;
  const k = cmp.byVolume ? (cmp.missingVols ?? 0) : cmp.missing.length;
  if (k) s += ` · ${cmp.byVolume ? `${k} vol` : k} missing`;
  if (!k && !cmp.extra.length) s += " · matches plan";
  return s;
}

// What a source offers for a matched series; no numbers when it fails.
export async function sourceEntries(mangaId: number): Promise<SourceEntries> {
  try {
    return entriesOf(await suwayomi.chapters(mangaId, true));
  } catch {
    return { nums: [], byVolume: false };
  }
}

// The catalog's records carry the user's plan changes.
export const planOverridesService: PlanOverrides = {
  any: () => Object.keys(planOverrides.get()).length > 0,
  withPlanOverride(s) {
    const id = s.id === undefined || s.id === null ? "" : String(s.id);
    if (!id || !planOverrides.get()[id]) return s;
    const changed = withPlanChanges({ ...s, id } as unknown as CatalogSeries);
    return { ...s, volumePlan: changed.volumePlan, catalogPlan: changed.catalogPlan, planEdited: changed.planEdited };
  },
};

// The same two for the download records' own series type.
export function seriesWithPlanChanges(s: QueueSeries): QueueSeries {
  return withPlanChanges(s as unknown as CatalogSeries) as unknown as QueueSeries;
}
export function volumeSourcesFor(key: string): VolumeSources {
  return volumeSourcesOf(key) as unknown as VolumeSources;
}
