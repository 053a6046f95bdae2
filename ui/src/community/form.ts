// The contribution form's values: from a catalog record, the draft, the
// encoding that is sent, the correction against the picked series, the
// link reading's fill rules and the submit checks.
import { idOf, type CatalogSeries } from "../catalog";
import { formatChapterRanges, isFilled, numberList, parseChapterList, validatePlan, type PlanTexts } from "./chapters";
import { FIELDS, type FieldKey, type Fields, type WirePlanRow } from "./contrib";

export type Kind = "new" | "edit";
export type TextKey = Exclude<FieldKey, "volumePlan">;
export type Values = Record<TextKey, string> & { volumePlan: PlanTexts };

export const emptyValues = (): Values => ({
  title: "",
  altTitles: "",
  author: "",
  status: "",
  volumes: "",
  chapters: "",
  genres: "",
  coverImage: "",
  description: "",
  volumePlan: {},
});

export function valuesOf(s: CatalogSeries): Values {
  const v = emptyValues();
  v.title = s.title ?? "";
  v.author = s.author ?? "";
  v.status = s.status ?? "";
  v.coverImage = s.coverImage ?? "";
  v.description = s.description ?? "";
  v.volumes = s.volumePlan?.length ? String(s.volumePlan.length) : "";
  v.chapters = s.chaps ? String(s.chaps) : "";
  v.genres = (s.genres?.length ? s.genres : s.genre ? [s.genre] : []).join(", ");
  v.altTitles = (s.altTitles ?? []).join("\n");
  for (const vol of s.volumePlan ?? []) if (vol.chapters.length) v.volumePlan[vol.n] = formatChapterRanges(vol.chapters);
  return v;
}

// Wire values of a form field; null for a field left out.
function toWire(list: (string | number)[]): (string | number)[] {
  return list.map((c) => (typeof c === "number" ? c : String(c)));
}

export function encodeFields(v: Values): Fields {
  const out: Record<string, unknown> = {};
  for (const { key } of FIELDS) {
    if (key === "volumePlan") {
      const rows: WirePlanRow[] = [];
      for (const n of Object.keys(v.volumePlan)
        .map(Number)
        .sort((a, b) => a - b)) {
        const text = v.volumePlan[n] ?? "";
        const list = isFilled(text) ? parseChapterList(text) : null;
        if (list && list.length) rows.push({ n, chapters: toWire(list) });
      }
      if (rows.length) out.volumePlan = rows;
      continue;
    }
    const t = v[key].trim();
    if (!t) continue;
    if (key === "altTitles" || key === "genres")
      out[key] = t
        .split(key === "altTitles" ? /\n/ : /,/)
        .map((p) => p.trim())
        .filter(Boolean);
    else if (key === "volumes" || key === "chapters") out[key] = Number(t);
    else out[key] = t;
  }
  return out as Fields;
}

// The fields of the form that differ from the picked series.
export function correction(v: Values, base: Values): Fields {
  const mine = encodeFields(v) as Record<string, unknown>;
  const theirs = encodeFields(base) as Record<string, unknown>;
  const out: Record<string, unknown> = {};
  for (const [k, val] of Object.entries(mine)) {
    if (k === "volumePlan") {
      const old = new Map(((theirs.volumePlan as WirePlanRow[]) ?? []).map((r) => [r.n, JSON.stringify(r.chapters)]));
      const rows = (val as WirePlanRow[]).filter((r) => old.get(r.n) !== JSON.stringify(r.chapters));
      if (rows.length) out.volumePlan = rows;
    } else if (JSON.stringify(val) !== JSON.stringify(theirs[k])) out[k] = val;
  }
  return out as Fields;
}

export const changedCount = (v: Values, base: Values): number => Object.keys(correction(v, base)).length;

// A contribution's fields as form values.
export function valuesOfFields(fields: Fields): Values {
  const v = valuesOf({
    title: fields.title,
    author: fields.author,
    status: fields.status,
    coverImage: fields.coverImage,
    description: fields.description,
    chaps: fields.chapters,
    genres: fields.genres,
    altTitles: fields.altTitles,
  });
  v.volumes = fields.volumes ? String(fields.volumes) : "";
  for (const r of fields.volumePlan ?? []) v.volumePlan[r.n] = formatChapterRanges(r.chapters);
  return v;
}

// What a link reading fills in: the new values and the labels filled.
export function fillFromLookup(kind: Kind, v: Values, fields: Fields): { values: Values; filled: string[] } {
  const next: Values = { ...v, volumePlan: { ...v.volumePlan } };
  const filled: string[] = [];
  const answer = valuesOfFields(fields);
  for (const { key, label } of FIELDS) {
    if (!(key in fields)) continue;
    if (key === "volumePlan") {
      let k = 0;
      for (const row of fields.volumePlan ?? []) {
        if ((next.volumePlan[row.n] ?? "").trim()) continue;
        next.volumePlan[row.n] = formatChapterRanges(row.chapters);
        k++;
      }
      if (k) filled.push(k === 1 ? "chapters of 1 volume" : `chapters of ${k} volumes`);
      continue;
    }
    const text = key === "volumes" ? String(fields.volumes ?? "") : answer[key];
    if (!text || text === next[key]) continue;
    const current = next[key].trim();
    let take = !current;
    if (kind === "edit" && (key === "status" || key === "volumes" || key === "chapters")) {
      take = true;
      if ((key === "volumes" || key === "chapters") && Number(text) < (Number(current) || 0)) take = false;
    }
    if (!take) continue;
    next[key] = text;
    filled.push(label.toLowerCase());
  }
  return { values: next, filled };
}

const ANILIST = /^https:\/\/(www\.)?anilist\.co\/manga\/\d+/i;
const MANGADEX = /^https:\/\/(www\.)?mangadex\.org\/title\/[0-9a-f-]{36}/i;
export const acceptedLink = (link: string): boolean => ANILIST.test(link.trim()) || MANGADEX.test(link.trim());

export type FieldErrors = Partial<Record<"series" | "link" | "volumes" | "volumePlan" | "title", string>>;

export interface SubmitCheck {
  errors: FieldErrors;
  general: string;
}

export function volumeCount(v: Values): number {
  return Math.max(Number(v.volumes) || 0, ...Object.keys(v.volumePlan).map(Number).filter(Number.isFinite), 0);
}

export function checkSubmit(kind: Kind, v: Values, link: string, picked: CatalogSeries | null, base: Values | null): SubmitCheck {
  const errors: FieldErrors = {};
  const planError = validatePlan(v.volumePlan);
  if (planError) errors.volumePlan = planError;
  if (kind === "new") {
    if (!link.trim()) errors.link = "Add a link so the team can check the series.";
    const n = volumeCount(v);
    if (!n) errors.volumes = "How many volumes does it have?";
    else if (!planError) {
      const empty: number[] = [];
      for (let i = 1; i <= n; i++) if (!isFilled(v.volumePlan[i])) empty.push(i);
      if (empty.length)
        errors.volumePlan = empty.length === 1 ? `Fill in the chapters of volume ${empty[0]}.` : `Fill in the chapters of volumes ${numberList(empty)}.`;
    }
    if (!v.title.trim()) errors.title = "Add the series title.";
    return { errors, general: "" };
  }
  if (!picked) return { errors: { ...errors, series: "Pick the series to fix." }, general: "" };
  if (!planError && base && !changedCount(v, base)) return { errors: {}, general: "Change at least one field." };
  return { errors, general: "" };
}

export const ERROR_ORDER: (keyof FieldErrors)[] = ["series", "link", "volumes", "volumePlan", "title"];

export const DRAFT_KEY = "varnel.contrib.draft";

export interface Draft {
  kind: Kind;
  seriesId: string | null;
  values: Values;
  link: string;
  note: string;
  at: number;
}

export function readDraft(raw: string | null, catalog: readonly CatalogSeries[]): Draft | null {
  try {
    const d = JSON.parse(raw ?? "null") as Draft | null;
    if (!d || (d.kind !== "new" && d.kind !== "edit") || !d.values || typeof d.values !== "object") return null;
    if (d.kind === "edit" && !catalog.some((s) => idOf(s) === String(d.seriesId))) return null;
    return { ...d, values: { ...emptyValues(), ...d.values, volumePlan: { ...(d.values.volumePlan ?? {}) } }, link: d.link ?? "", note: d.note ?? "" };
  } catch {
    return null;
  }
}

export function worthKeeping(kind: Kind, v: Values, link: string, note: string, base: Values | null): boolean {
  if (kind === "new")
    return !!link.trim() || !!note.trim() || Object.values(v).some((x) => typeof x === "string" && x.trim()) || Object.values(encodeFields(v)).length > 0;
  return !!base && (changedCount(v, base) > 0 || !!note.trim());
}

// Genres for the genre box: most frequent in the catalog first.
export function knownGenres(catalog: readonly CatalogSeries[]): string[] {
  const count = new Map<string, number>();
  for (const s of catalog) for (const g of s.genres?.length ? s.genres : s.genre ? [s.genre] : []) count.set(g, (count.get(g) ?? 0) + 1);
  return [...count.entries()].sort((a, b) => b[1] - a[1]).map(([g]) => g);
}

export function genreSuggestions(input: string, known: readonly string[], present: readonly string[]): string[] {
  const q = input.trim().toLowerCase();
  if (!q) return [];
  const have = new Set(present.map((p) => p.toLowerCase()));
  return known.filter((g) => g.toLowerCase().includes(q) && !have.has(g.toLowerCase())).slice(0, 6);
}

// Enter in the genre box: the suggestion equal to the input, else the first, else the input.
export function genreOnEnter(input: string, known: readonly string[], present: readonly string[]): string {
  const s = genreSuggestions(input, known, present);
  return s.find((g) => g.toLowerCase() === input.trim().toLowerCase()) ?? s[0] ?? input.trim();
}

export function addGenre(tokens: string[], text: string, known: readonly string[]): string[] {
  const t = text.trim().slice(0, 40);
  if (!t || tokens.some((g) => g.toLowerCase() === t.toLowerCase())) return tokens;
  return [...tokens, known.find((g) => g.toLowerCase() === t.toLowerCase()) ?? t];
}
