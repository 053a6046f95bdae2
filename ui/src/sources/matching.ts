// Finding a catalog series on the user's Suwayomi sources: title and author
// queries, scoring, look-alike tie-breaks, the 30-day match cache and the
// series the user pinned by hand.
import type { SearchManga, SourceInfo } from "../model/suwayomi";
import { jsonSetting } from "../model/settings";
import { normalizeTitle } from "../model/views";
import { sendWindowEvent, WindowEvents } from "../model/windowEvents";
import type { PushToast } from "../model/notices";
import { catalogEntries } from "../organize";
import { suwayomi } from "./calls";
import { orderSources, preferredSources } from "./links";
import type { CatalogSeries } from "./plans";

export type MatchSeries = Pick<CatalogSeries, "id" | "title"> & Partial<CatalogSeries>;

export interface SourceMatch {
  mangaId: number;
  matchTitle: string;
  url: string;
  strictOk: boolean;
}

export type SourceHit = Omit<SourceMatch, "strictOk">;

export interface SeriesSourcePin {
  sourceId: string;
  sourceName: string;
  mangaId: number;
  matchTitle: string;
  url: string;
  at: number;
}

type StoredMatch = SourceMatch & { sig: string; at: number };

const isMap = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

export const seriesPins = jsonSetting<Record<string, SeriesSourcePin>>("varnel.downloads.seriesSource", () => ({}), (v) =>
  isMap(v) ? (v as Record<string, SeriesSourcePin>) : undefined,
);
export const matchCache = jsonSetting<Record<string, StoredMatch>>("varnel.discover.sourceMatches", () => ({}), (v) =>
  isMap(v) ? (v as Record<string, StoredMatch>) : undefined,
);

export const MATCH_TTL_MS = 720 * 3600 * 1000;

export const shownName = (s: Pick<SourceInfo, "name" | "display_name">): string => s.display_name || s.name || "another source";

// Consecutive 3-character pieces of the normalized texts, shared over the
// larger set; containment scores 0.85.
export function titleSimilarity(a: string, b: string): number {
  const x = normalizeTitle(a);
  const y = normalizeTitle(b);
  if (!x || !y) return 0;
  if (x === y) return 1;
  if (x.includes(y) || y.includes(x)) return 0.85;
  const pieces = (s: string) => {
    const out = new Set<string>();
    for (let i = 0; i < s.length; i += 3) out.add(s.slice(i, i + 3));
    return out;
  };
  const pa = pieces(x);
  const pb = pieces(y);
  let shared = 0;
  for (const p of pa) if (pb.has(p)) shared++;
  return shared / Math.max(pa.size, pb.size, 1);
}

function addUnique(out: string[], text: string | undefined): void {
  const t = (text ?? "").trim();
  if (t && !out.some((o) => o.toLowerCase() === t.toLowerCase())) out.push(t);
}

function trivial(piece: string): boolean {
  const s = piece
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, " ")
    .trim();
  return !s || s.length < 4 || /^\d+$/.test(s) || /^(part|vol|volume|season|arc|book|chapter) ?\d*$/.test(s);
}

export function searchQueries(title: string, series: Partial<CatalogSeries> = {}): string[] {
  const names: string[] = [];
  addUnique(names, title);
  addUnique(names, series.titleRomaji);
  for (const a of series.altTitles ?? []) addUnique(names, a);
  addUnique(names, title.replace(/['’]/g, ""));
  const subtitles: string[] = [];
  const heads: string[] = [];
  for (const name of names) {
    const pieces = name
      .split(/\s*[:–—]\s*| - /)
      .map((p) => p.trim())
      .filter(Boolean);
    if (pieces.length < 2) continue;
    const last = pieces[pieces.length - 1];
    if (!trivial(last)) subtitles.push(last);
    for (const p of pieces.slice(0, -1)) if (!trivial(p)) heads.push(p);
  }
  const out = [...names];
  for (const q of [...subtitles, ...heads]) addUnique(out, q);
  return out;
}

const capital = (s: string): string => (s ? s[0].toUpperCase() + s.slice(1) : s);

// Replaces each match, keeping a capital first letter.
function respell(word: string, re: RegExp, to: (m: string) => string): string {
  return word.replace(re, (m) => {
    const r = to(m);
    return m[0] !== m[0].toLowerCase() ? capital(r) : r;
  });
}

export function authorQueries(author: string, limit = 4): string[] {
  const text = (author ?? "").split(/,|;|&|\/| and /i)[0].trim();
  const words = text.split(/\s+/).filter(Boolean);
  if (!words.length) return [];
  if (words.length !== 2) return [text];
  const [first, second] = words;
  const variants: string[] = [];
  const add = (v: string) => {
    if (!variants.includes(v)) variants.push(v);
  };
  add(second);
  add(respell(second, /oo/gi, () => "oh"));
  add(respell(second, /ou/gi, () => "oh"));
  add(respell(second, /o[ou]/gi, (m) => m[0].toLowerCase()));
  add(respell(second, /oh/gi, () => "oo"));
  const out: string[] = [];
  const push = (q: string) => {
    if (!out.includes(q)) out.push(q);
  };
  for (const v of variants) push(`${v.toUpperCase()} ${capital(first)}`);
  push(text);
  push(`${first.toUpperCase()} ${capital(second)}`);
  return out.slice(0, limit);
}

const knownNames = (title: string, series: Partial<CatalogSeries>): string[] =>
  [title, series.titleRomaji ?? "", ...(series.altTitles ?? [])].filter((n) => n.trim());

// How well a row's title fits any known name, for accepting a search: a
// short name merely contained in the other does not count.
function fit(names: string[], rowTitle: string): number {
  const r = normalizeTitle(rowTitle);
  let best = 0;
  for (const n of names) {
    const k = normalizeTitle(n);
    if (!k || !r) continue;
    if (k === r) return 1;
    const contained = k.includes(r) || r.includes(k);
    const s = contained && Math.min(k.length, r.length) < 6 ? 0 : titleSimilarity(k, r);
    best = Math.max(best, s);
  }
  return best;
}

const quiet = async <T>(p: () => Promise<T[]>): Promise<T[]> => {
  try {
    const v = await p();
    return Array.isArray(v) ? v : [];
  } catch {
    return [];
  }
};

// Sources whose last search got no answer at all, for "Unreachable".
const silent = new Set<string>();
export const sourceFailed = (sourceId: string): boolean => silent.has(String(sourceId));

export async function searchSeriesOnSource(sourceId: string, series: MatchSeries, title = series.title): Promise<SearchManga[]> {
  const t = (title ?? "").trim();
  if (!t) return [];
  const id = String(sourceId);
  const names = knownNames(t, series);
  let answered = false;
  const ask = async (call: () => Promise<SearchManga[]>): Promise<SearchManga[]> => {
    try {
      const v = await call();
      answered = true;
      return Array.isArray(v) ? v : [];
    } catch {
      return [];
    }
  };
  const done = (rows: SearchManga[]) => {
    if (answered) silent.delete(id);
    else silent.add(id);
    return rows;
  };
  for (const q of searchQueries(t, series)) {
    const rows = await ask(() => suwayomi.search(id, q));
    if (rows.some((r) => fit(names, r.title) >= 0.6)) return done(rows);
  }
  for (const q of authorQueries(series.author ?? "")) {
    const rows = await ask(() => suwayomi.searchAuthor(id, q));
    if (rows.length) return done(rows.filter((r) => fit(names, r.title) >= 0.85));
  }
  return done([]);
}

// Authors and chapter counts of Suwayomi series, read offline once a run.
const authors = new Map<number, Promise<string>>();
const chapterCounts = new Map<number, Promise<number>>();

function remembered<T>(map: Map<number, Promise<T>>, id: number, read: () => Promise<T>, fallback: T): Promise<T> {
  let p = map.get(id);
  if (!p) {
    p = read().catch((): T => {
      map.delete(id);
      return fallback;
    });
    map.set(id, p);
  }
  return p;
}

const authorOf = (id: number) =>
  remembered(
    authors,
    id,
    async () => {
      const m = await suwayomi.seriesDetails(id, false);
      if (!m) throw new Error("no details");
      return m.author || m.artist || "";
    },
    "",
  );
const chapterCountOf = (id: number) => remembered(chapterCounts, id, async () => (await suwayomi.chapters(id, false)).length, 0);

export function authorTokens(author: string): string[] {
  return author
    .toLowerCase()
    .normalize("NFD")
    .replace(/\p{M}+/gu, "")
    .split(/[^a-z0-9]+/)
    .map((t) => t.replace(/ou/g, "o").replace(/uu/g, "u").replace(/oo/g, "o").replace(/aa/g, "a").replace(/ee/g, "e").replace(/ii/g, "i"))
    .filter((t) => t.length >= 2);
}

const closeness = (n: number, c: number | undefined): number => (n > 0 && c && c > 0 ? Math.max(0, 1 - Math.abs(n - c) / c) : 0);

function sameTitle(a: string, b: string): boolean {
  if (normalizeTitle(a) && normalizeTitle(a) === normalizeTitle(b)) return true;
  const x = a.trim().toLowerCase();
  const y = b.trim().toLowerCase();
  const startsWith = (long: string, short: string) => !!short && long.startsWith(short) && /^\s*[:\-–—(~,.]/.test(long.slice(short.length));
  return startsWith(x, y) || startsWith(y, x);
}

export async function strictMatch(source: Pick<SourceInfo, "id">, series: MatchSeries): Promise<SourceMatch | null> {
  const title = series.title.trim();
  const rows = await searchSeriesOnSource(String(source.id), series, title);
  if (!rows.length) return null;
  const names = knownNames(title, series);
  const scored = rows
    .map((row) => ({ row, score: Math.max(0, ...names.map((n) => titleSimilarity(n, row.title))) }))
    .sort((a, b) => b.score - a.score);
  if (scored[0].score < 0.6) return null;
  const answer = (row: SearchManga, strictOk: boolean): SourceMatch => ({ mangaId: row.id, matchTitle: row.title, url: row.url, strictOk });
  const cands = scored.filter((s) => s.score >= 0.85).slice(0, 8);
  if (cands.length <= 1) return answer(scored[0].row, true);

  const tokens = authorTokens(series.author ?? "");
  const agrees = (author: string) => {
    const theirs = new Set(authorTokens(author));
    return tokens.some((t) => t.length >= 3 && theirs.has(t));
  };
  const same = cands.filter((c) => sameTitle(c.row.title, title));
  if (tokens.length && same.length) {
    const sameAuthors = await Promise.all(same.map((c) => authorOf(c.row.id)));
    const agreeing = same.filter((_, i) => agrees(sameAuthors[i]));
    if (agreeing.length === 1) {
      const only = agreeing[0];
      if (!series.chaps || closeness(await chapterCountOf(only.row.id), series.chaps) >= 0.7) return answer(only.row, true);
    }
  }
  const read = await Promise.all(cands.map(async (c) => ({ c, author: await authorOf(c.row.id), count: await chapterCountOf(c.row.id) })));
  let best = read[0];
  let bestTotal = -Infinity;
  for (const r of read) {
    const total = r.c.score + closeness(r.count, series.chaps) + (agrees(r.author) ? 0.5 : 0);
    if (total > bestTotal) {
      best = r;
      bestTotal = total;
    }
  }
  const anyAgrees = read.some((r) => agrees(r.author));
  const winnerSafe = sameTitle(best.c.row.title, title) && closeness(best.count, series.chaps) >= 0.7;
  return answer(best.c.row, !(tokens.length && !anyAgrees && !winnerSafe));
}

const signature = (s: MatchSeries): string => `${normalizeTitle(s.title)}|${normalizeTitle(s.author ?? "")}`;
const pending = new Map<string, { sig: string; match: Promise<SourceMatch | null> }>();

// Forgets the matches held in memory (the stored ones stay).
export function forgetMatches(): void {
  pending.clear();
  authors.clear();
  chapterCounts.clear();
}

function storeMatch(key: string, entry: StoredMatch | null): void {
  const now = Date.now();
  const all: Record<string, StoredMatch> = {};
  for (const [k, v] of Object.entries(matchCache.get())) if (isMap(v) && now - Number(v.at) <= MATCH_TTL_MS) all[k] = v;
  if (entry) all[key] = entry;
  else delete all[key];
  matchCache.set(all);
}

async function lookUp(source: Pick<SourceInfo, "id">, series: MatchSeries, key: string, sig: string): Promise<SourceMatch | null> {
  const stored = matchCache.get()[key];
  if (isMap(stored) && stored.sig === sig && Date.now() - Number(stored.at) <= MATCH_TTL_MS) {
    const still = await suwayomi.seriesDetails(Number(stored.mangaId), false).catch(() => null);
    if (still && still.title === stored.matchTitle) {
      return { mangaId: stored.mangaId, matchTitle: stored.matchTitle, url: stored.url, strictOk: stored.strictOk };
    }
  }
  const m = await strictMatch(source, series);
  storeMatch(key, m ? { ...m, sig, at: Date.now() } : null);
  return m;
}

export function cachedMatch(source: Pick<SourceInfo, "id">, series: MatchSeries): Promise<SourceMatch | null> {
  const key = `${series.id}:${source.id}`;
  const sig = signature(series);
  const held = pending.get(key);
  if (held && held.sig === sig) return held.match;
  const match = lookUp(source, series, key, sig).then(
    (m) => {
      if (!m && pending.get(key)?.match === match) pending.delete(key);
      return m;
    },
    () => {
      if (pending.get(key)?.match === match) pending.delete(key);
      return null;
    },
  );
  pending.set(key, { sig, match });
  return match;
}

export function pinnedSource(id: string): SeriesSourcePin | null {
  const p = seriesPins.get()[id];
  return isMap(p) && p.sourceId != null && p.sourceId !== "" && p.mangaId != null ? p : null;
}

export function pinSource(id: string, pin: Omit<SeriesSourcePin, "at"> | null): void {
  const all = { ...seriesPins.get() };
  if (pin) all[id] = { ...pin, sourceId: String(pin.sourceId), at: Date.now() };
  else delete all[id];
  seriesPins.set(all);
  sendWindowEvent(WindowEvents.sourcePin, { id });
}

export function pinnedAmong(id: string, sources: readonly SourceInfo[]): (SourceHit & { src: SourceInfo }) | null {
  const pin = pinnedSource(id);
  const src = pin ? sources.find((s) => String(s.id) === String(pin.sourceId)) : undefined;
  return pin && src ? { src, mangaId: pin.mangaId, matchTitle: pin.matchTitle, url: pin.url } : null;
}

export async function matchOnSource(source: SourceInfo, series: MatchSeries, strict: boolean): Promise<SourceHit | null> {
  const pin = pinnedSource(String(series.id));
  if (pin && String(pin.sourceId) === String(source.id)) return { mangaId: pin.mangaId, matchTitle: pin.matchTitle, url: pin.url };
  const m = await cachedMatch(source, series).catch(() => null);
  if (!m || (strict && !m.strictOk)) return null;
  return { mangaId: m.mangaId, matchTitle: m.matchTitle, url: m.url };
}

export interface MoreChaptersAt {
  src: SourceInfo;
  chapters: number;
  chosenChapters: number;
  chosenSrc: SourceInfo;
}

export interface FoundOnSources {
  src: SourceInfo;
  manga: { id: number; title: string };
  chapters: number | null;
  moreChaptersAt: MoreChaptersAt | null;
}

export async function findOnSources(what: MatchSeries | string, compare = false): Promise<FoundOnSources | null> {
  const series: MatchSeries = typeof what === "string" ? { id: "", title: what } : what;
  const title = (series.title ?? "").trim();
  if (!title) return null;
  const sources = await quiet(() => suwayomi.listSources());
  if (!sources.length) return null;
  const pinned = pinnedAmong(String(series.catalogId ?? series.id), sources);
  if (pinned) return { src: pinned.src, manga: { id: pinned.mangaId, title: pinned.matchTitle }, chapters: null, moreChaptersAt: null };

  const preferred = preferredSources.get();
  const wanted = compare ? Math.min(3, Math.max(1, preferred.length)) : 1;
  const hits: { src: SourceInfo; row: SearchManga; chapters: number | null }[] = [];
  for (const src of orderSources(sources, preferred)) {
    const rows = await searchSeriesOnSource(String(src.id), series, title);
    if (!rows.length) continue;
    let row = rows[0];
    let best = titleSimilarity(title, row.title);
    for (const r of rows.slice(1)) {
      const s = titleSimilarity(title, r.title);
      if (s > best) [row, best] = [r, s];
    }
    const chapters = compare ? (await quiet(() => suwayomi.chapters(row.id, true))).length : null;
    hits.push({ src, row, chapters });
    if (hits.length >= wanted) break;
  }
  if (!hits.length) return null;
  const first = hits[0];
  let moreChaptersAt: MoreChaptersAt | null = null;
  if (compare && first.chapters !== null) {
    let rival = first;
    for (const h of hits) if ((h.chapters ?? 0) > (rival.chapters ?? 0)) rival = h;
    const more = rival.chapters ?? 0;
    if (rival.src !== first.src && more > first.chapters + 2) {
      moreChaptersAt = { src: rival.src, chapters: more, chosenChapters: first.chapters, chosenSrc: first.src };
    }
  }
  return { src: first.src, manga: { id: first.row.id, title: first.row.title }, chapters: first.chapters, moreChaptersAt };
}

// The hint on a source with more chapters, for callers that compare.
export function moreChaptersHint(found: FoundOnSources, title: string, push: PushToast): void {
  const m = found.moreChaptersAt;
  if (!m) return;
  push(
    `“${shownName(m.src)}” has ${m.chapters} chapters for ${title} — ${m.chapters - m.chosenChapters} more than “${shownName(m.chosenSrc)}”. You can set it as a preferred source in Settings → Downloads.`,
    "info",
    7000,
  );
}

const langRank = (lang: string): number => {
  const l = (lang ?? "").trim().toLowerCase();
  if (l === "en") return 0;
  return !l || l === "all" || l === "multi" ? 1 : 2;
};

export type NamedSource = SourceInfo & { linkLabel: string };

// One source per name, the English one first, else one for all languages.
export function onePerName(sources: readonly SourceInfo[]): NamedSource[] {
  const groups = new Map<string, SourceInfo>();
  for (const s of sources) {
    const key = (s.name || s.display_name || String(s.id)).trim().toLowerCase();
    const had = groups.get(key);
    if (!had || langRank(s.lang) < langRank(had.lang)) groups.set(key, s);
  }
  return [...groups.values()].map((s) => ({ ...s, linkLabel: (s.name || s.display_name || "Source").trim() }));
}

// The phone's link jobs: the series' address on one installed source.
export async function findOnSource(sourceId: string, series: MatchSeries): Promise<{ url: string } | null> {
  const sources = await quiet(() => suwayomi.listSources());
  const src = sources.find((s) => String(s.id) === String(sourceId));
  if (!src) return null;
  const known = catalogEntries().find((e) => String(e.id) === String(series.id)) as Partial<CatalogSeries> | undefined;
  const hit = await matchOnSource(src, { ...known, ...series }, false);
  return hit ? { url: hit.url } : null;
}
