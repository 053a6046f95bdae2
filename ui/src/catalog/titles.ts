// Matching catalog series to titles, file names and the library: one key per
// title, an index of every key per catalog list, and a bounded fuzzy lookup
// for file names.
import { normalizeTitle } from "../model/views";
import type { CatalogSeries } from "./types";

export { normalizeTitle };

// The part before the first separator (":", an en or em dash, or " - "),
// normalized.
export function baseTitle(text: string): string {
  const head = (text ?? "").split(/\s*[:\u2013\u2014]\s*|\s+-\s+/)[0] ?? "";
  return normalizeTitle(head);
}

function titleKeys(s: CatalogSeries): string[] {
  const keys = [s.title, s.titleRomaji, ...(Array.isArray(s.altTitles) ? s.altTitles : [])];
  return keys.filter((t): t is string => typeof t === "string").map(normalizeTitle);
}

// Key to record, the first record to claim a key keeping it; built once per list.
const indexes = new WeakMap<readonly CatalogSeries[], Map<string, CatalogSeries>>();
export function titleIndex(catalog: readonly CatalogSeries[]): Map<string, CatalogSeries> {
  let index = indexes.get(catalog);
  if (index) return index;
  index = new Map();
  for (const s of catalog)
    for (const k of titleKeys(s)) if (k && !index.has(k)) index.set(k, s);
  indexes.set(catalog, index);
  return index;
}

export function findByTitle(title: string, catalog: readonly CatalogSeries[]): CatalogSeries | null {
  const key = normalizeTitle(title ?? "");
  if (!key || !catalog.length) return null;
  return titleIndex(catalog).get(key) ?? null;
}

export function ownedTitleSet(library: readonly { title: string }[]): Set<string> {
  const set = new Set<string>();
  for (const s of library) {
    const k = normalizeTitle(s.title ?? "");
    if (k) set.add(k);
  }
  return set;
}

const NOISE =
  /\b(?:digital|complete|completed|omnibus|deluxe|edition|colored|coloured|raw|scan|scans|english|eng|hq|hd)\b/g;
// A volume or chapter marker with its number (and range) and all after it.
const MARKER = /(?<![a-z0-9])(?:volumes|volume|vols|vol|v|chapters|chapter|chs|ch|c|#)\s*\.?\s*\d+(?:\.\d+)?(?:\s*[-\u2013~]\s*\d+(?:\.\d+)?)?.*$/;

// A file or folder name as the title it carries.
export function cleanFileName(name: string): string {
  let s = (name ?? "").replace(/\.(?:cbz|cbr|cb7|zip|rar|7z|pdf|epub)$/i, "");
  s = s.replace(/\[[^\]]*\]|\([^)]*\)|\{[^}]*\}/g, " ");
  s = s.replace(/[_.]+/g, " ").toLowerCase();
  s = s.replace(MARKER, "");
  s = s.replace(NOISE, " ");
  s = s.replace(/\s\d+(?:\.\d+)?(?:\s*[-\u2013~]\s*\d+(?:\.\d+)?)?\s*$/, "");
  return s.replace(/\s+/g, " ").trim();
}

// Levenshtein distance of a and b, or limit + 1 as soon as it must exceed limit.
export function boundedDistance(a: string, b: string, limit: number): number {
  if (Math.abs(a.length - b.length) > limit) return limit + 1;
  if (a === b) return 0;
  const n = b.length;
  let prev = new Array<number>(n + 1);
  let cur = new Array<number>(n + 1);
  for (let j = 0; j <= n; j++) prev[j] = j;
  for (let i = 1; i <= a.length; i++) {
    cur[0] = i;
    let rowMin = i;
    const ca = a.charCodeAt(i - 1);
    for (let j = 1; j <= n; j++) {
      const sub = prev[j - 1] + (ca === b.charCodeAt(j - 1) ? 0 : 1);
      const del = prev[j] + 1;
      const ins = cur[j - 1] + 1;
      const v = sub < del ? (sub < ins ? sub : ins) : del < ins ? del : ins;
      cur[j] = v;
      if (v < rowMin) rowMin = v;
    }
    if (rowMin > limit) return limit + 1;
    const t = prev;
    prev = cur;
    cur = t;
  }
  return prev[n] > limit ? limit + 1 : prev[n];
}

// Per list, per name: exact and fuzzy results kept apart ("no match" too).
const matches = new WeakMap<readonly CatalogSeries[], Map<string, CatalogSeries | null>>();

export function matchFileTitle(name: string, catalog: readonly CatalogSeries[], fuzzy = true): CatalogSeries | null {
  let memo = matches.get(catalog);
  if (!memo) matches.set(catalog, (memo = new Map()));
  const memoKey = (fuzzy ? "f:" : "e:") + name;
  const known = memo.get(memoKey);
  if (known !== undefined) return known;
  const key = normalizeTitle(cleanFileName(name));
  const index = titleIndex(catalog);
  let found: CatalogSeries | null = key ? (index.get(key) ?? null) : null;
  if (!found && fuzzy && key.length >= 5) {
    const allow = Math.max(1, Math.floor(key.length / 7));
    let best = allow + 1;
    for (const [k, s] of index) {
      const d = boundedDistance(key, k, allow);
      if (d < best) {
        best = d;
        found = s;
        if (d === 0) break;
      }
    }
  }
  memo.set(memoKey, found);
  return found;
}
