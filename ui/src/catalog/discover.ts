// Discover's rules: what a series shows under the content rules, the result
// list with its sorts and added ranges, freshness notes, the new badges and
// the display of numbers and descriptions.
import { plural } from "../components/plural";
import { normalizeTitle } from "./titles";
import { idOf, type CatalogSeries, type CatalogUpdates } from "./types";

export const ADULT_LABELS = [
  "hentai",
  "nudity",
  "masturbation",
  "sex toys",
  "anal sex",
  "group sex",
  "exhibitionism",
  "bondage",
  "prostitution",
  "sexual violence",
  "rape",
];
const ADULT = new Set(ADULT_LABELS);
export const isAdultLabel = (label: string) => ADULT.has(label.toLowerCase());

export interface ContentRules {
  include: string[];
  match: "all" | "any";
  genres: string[];
  words: string[];
}
export const NO_RULES: ContentRules = { include: [], match: "all", genres: [], words: [] };

export type NsfwMode = "show" | "blur" | "hide";

const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((s): s is string => typeof s === "string" && s.trim() !== "") : []);

export function parseRules(raw: string | null): ContentRules {
  try {
    const o = JSON.parse(raw ?? "") as Record<string, unknown>;
    if (!o || typeof o !== "object") return { ...NO_RULES };
    return { include: strings(o.include), match: o.match === "any" ? "any" : "all", genres: strings(o.genres), words: strings(o.words) };
  } catch {
    return { ...NO_RULES };
  }
}

export function parseNsfw(mode: string | null, oldBlur: string | null): NsfwMode {
  if (mode === "show" || mode === "blur" || mode === "hide") return mode;
  return oldBlur === "0" ? "show" : "blur";
}

// Labels (genres, then tags) lower-cased, once per record.
const labelCache = new WeakMap<CatalogSeries, { list: string[]; set: Set<string> }>();
export function labelsOf(s: CatalogSeries): string[] {
  const genres = s.genres?.length ? s.genres : s.genre ? [s.genre] : [];
  return [...genres, ...(s.tags ?? [])];
}
function labelSet(s: CatalogSeries): Set<string> {
  let c = labelCache.get(s);
  if (!c) {
    const list = labelsOf(s);
    c = { list, set: new Set(list.map((l) => l.toLowerCase())) };
    labelCache.set(s, c);
  }
  return c.set;
}

export function isAdult(s: CatalogSeries): boolean {
  if (s.isAdult === true) return true;
  for (const l of labelSet(s)) if (ADULT.has(l)) return true;
  return false;
}

const escapeRe = (t: string) => t.replace(/[.*+?^${}()|[\]\\/-]/g, "\\$&");

// One pattern for all words: each a whole word or phrase.
export function wordsPattern(words: readonly string[]): RegExp | null {
  const list = words.map((w) => w.trim()).filter(Boolean);
  if (!list.length) return null;
  return new RegExp(`(?:^|[^\\p{L}\\p{N}])(?:${list.map(escapeRe).join("|")})(?:$|[^\\p{L}\\p{N}])`, "iu");
}

const textOf = (s: CatalogSeries) => [s.title, s.titleRomaji, ...(s.altTitles ?? []), s.description, ...labelsOf(s)].filter(Boolean).join("\n");

export interface RuleTest {
  passes(s: CatalogSeries): boolean;
  hidden(s: CatalogSeries): boolean;
  // Passing the include test and not hidden, also by the adult mode.
  visible(s: CatalogSeries): boolean;
}

export function ruleTest(rules: ContentRules, mode: NsfwMode): RuleTest {
  const include = rules.include.map((l) => l.toLowerCase());
  const hiding = new Set(rules.genres.map((l) => l.toLowerCase()));
  const re = wordsPattern(rules.words);
  const passes = (s: CatalogSeries) => {
    if (!include.length) return true;
    const set = labelSet(s);
    return rules.match === "any" ? include.some((l) => set.has(l)) : include.every((l) => set.has(l));
  };
  const hidden = (s: CatalogSeries) => {
    if (hiding.size) for (const l of labelSet(s)) if (hiding.has(l)) return true;
    return re ? re.test(textOf(s)) : false;
  };
  return { passes, hidden, visible: (s) => passes(s) && !hidden(s) && !(mode === "hide" && isAdult(s)) };
}

export type SortKey = "popularity" | "title" | "score" | "added" | "updated";
export const SORTS: { key: SortKey; label: string; reversed: string }[] = [
  { key: "popularity", label: "Most popular", reversed: "Least popular" },
  { key: "title", label: "A–Z", reversed: "Z–A" },
  { key: "score", label: "Top rated", reversed: "Lowest rated" },
  { key: "added", label: "Recently added", reversed: "Oldest added" },
  { key: "updated", label: "Recently updated", reversed: "Least recently updated" },
];

const collator = new Intl.Collator();
const sortTitle = (t: string) => t.replace(/^[^\p{L}\p{N}]+/u, "") || t;
export const compareTitles = (a: CatalogSeries, b: CatalogSeries) => collator.compare(sortTitle(a.title ?? ""), sortTitle(b.title ?? ""));

const timeOf = (t: string | undefined) => {
  const v = t ? Date.parse(t) : NaN;
  return Number.isFinite(v) ? v : 0;
};

const DAY = 86_400_000;
const FRESH_MS = 14 * DAY;

export interface Freshness {
  at: number;
  note: string;
}

function consecutive(ns: number[]): boolean {
  for (let i = 1; i < ns.length; i++) if (ns[i] !== ns[i - 1] + 1) return false;
  return true;
}

// The latest recent change of a series (0 when none) and its note.
export function freshness(s: CatalogSeries, updates: CatalogUpdates, now: number): Freshness {
  const recent = (t: number) => t > 0 && now - t <= FRESH_MS;
  const pending = (s.pendingVolumes ?? []).filter((p) => recent(timeOf(p.at)));
  const chAt = s.newChapters?.length ? timeOf(s.newChaptersAt) : 0;
  const u = updates.updates[idOf(s)] ?? {};
  const planAt = timeOf(u.volumePlanUpdatedAt);
  const chUpAt = timeOf(u.chaptersUpdatedAt);
  const times = [...pending.map((p) => timeOf(p.at)), chAt, planAt, chUpAt].filter(recent);
  const at = times.length ? Math.max(...times) : 0;
  const parts: string[] = [];
  if (pending.length) {
    const ns = pending.map((p) => p.n).sort((a, b) => a - b);
    if (ns.length === 1) parts.push(`Vol. ${ns[0]}`);
    else if (consecutive(ns)) parts.push(`Vols. ${ns[0]}–${ns[ns.length - 1]}`);
    else parts.push(`Vols. ${ns.join(", ")}`);
  } else if (recent(planAt)) parts.push("New volume");
  if (recent(chAt)) parts.push(`Ch. ${s.newChapters![s.newChapters!.length - 1]}`);
  else if (recent(chUpAt)) parts.push("New chapters");
  return { at, note: parts.join(" · ") };
}

// "New ch." / "New vol." while the new-chapter watch is on.
export function newBadges(s: CatalogSeries, updates: CatalogUpdates, now: number): string[] {
  const u = updates.updates[idOf(s)];
  if (!u) return [];
  const within = (t: string | undefined) => {
    const v = timeOf(t);
    return v > 0 && now - v <= updates.windowDays * DAY;
  };
  const out: string[] = [];
  if (s.status === "Ongoing" && within(u.chaptersUpdatedAt)) out.push("New ch.");
  if (within(u.volumePlanUpdatedAt)) out.push("New vol.");
  return out;
}

const MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"];

// The added-range label of a date against today's local midnight.
export function addedLabel(addedAt: string | undefined, now: number): string {
  const t = timeOf(addedAt);
  if (!t) return "Earlier";
  const midnight = new Date(now);
  midnight.setHours(0, 0, 0, 0);
  const m = midnight.getTime();
  if (t >= m) return "Today";
  const days = (m - t) / DAY;
  if (days <= 1) return "Yesterday";
  if (days <= 6) return "This week";
  if (days <= 13) return "Last week";
  if (days <= 29) return "2–4 weeks ago";
  const d = new Date(t);
  const month = MONTHS[d.getMonth()];
  return d.getFullYear() === midnight.getFullYear() ? month : `${month} ${d.getFullYear()}`;
}

// The added ranges of a list, newest first, with their counts.
export function addedRanges(list: readonly CatalogSeries[], now: number): { label: string; count: number }[] {
  const dated = list.filter((s) => timeOf(s.addedAt) > 0).sort((a, b) => timeOf(b.addedAt) - timeOf(a.addedAt));
  const out: { label: string; count: number }[] = [];
  for (const s of dated) {
    const l = addedLabel(s.addedAt, now);
    const last = out[out.length - 1];
    if (last && last.label === l) last.count++;
    else out.push({ label: l, count: 1 });
  }
  return out;
}

export interface Filters {
  query: string;
  status: string;
  ownership: "all" | "owned" | "missing";
  sort: SortKey;
  reversed: boolean;
  addedRange: string;
  followingOnly: boolean;
  favoritesOnly: boolean;
  verifiedOnly: boolean;
}

export const DEFAULT_FILTERS: Filters = {
  query: "",
  status: "all",
  ownership: "all",
  sort: "popularity",
  reversed: false,
  addedRange: "all",
  followingOnly: false,
  favoritesOnly: false,
  verifiedOnly: false,
};

export interface ListContext {
  rules: RuleTest;
  owned: Set<string>;
  followed: Set<string>;
  favorites: Set<string>;
  updates: CatalogUpdates;
  now: number;
}

export function matchesQuery(s: CatalogSeries, q: string): boolean {
  if (!q) return true;
  const has = (t: string | undefined) => !!t && t.toLowerCase().includes(q);
  return has(s.title) || has(s.titleRomaji) || has(s.author) || has(s.genre) || (s.altTitles ?? []).some(has);
}

// The value a sort orders by; 0 means the series has none.
function sortValue(s: CatalogSeries, sort: SortKey, ctx: ListContext): number {
  switch (sort) {
    case "added":
      return timeOf(s.addedAt);
    case "updated":
      return freshness(s, ctx.updates, ctx.now).at;
    case "score":
      return Number(s.score) > 0 ? Number(s.score) : 0;
    case "popularity":
      return Number(s.popularity) > 0 ? Number(s.popularity) : 0;
    default:
      return 1;
  }
}

// The catalog in title order, once per list: the sorts below are stable, so
// on a list taken from it in this order ties stay in title order for free.
const byTitle = new WeakMap<readonly CatalogSeries[], CatalogSeries[]>();
export function titleOrder(catalog: readonly CatalogSeries[]): CatalogSeries[] {
  let out = byTitle.get(catalog);
  if (!out) {
    const keyed = catalog.map((s) => ({ s, k: sortTitle(s.title ?? "") }));
    keyed.sort((a, b) => collator.compare(a.k, b.k));
    out = keyed.map((x) => x.s);
    byTitle.set(catalog, out);
  }
  return out;
}

export function sortSeries(list: CatalogSeries[], sort: SortKey, reversed: boolean, ctx: ListContext, inTitleOrder = false): CatalogSeries[] {
  if (sort === "title") {
    const out = inTitleOrder ? [...list] : [...list].sort(compareTitles);
    return reversed ? out.reverse() : out;
  }
  const keyed = list.map((s) => ({ s, v: sortValue(s, sort, ctx) }));
  keyed.sort(inTitleOrder ? (a, b) => b.v - a.v : (a, b) => b.v - a.v || compareTitles(a.s, b.s));
  if (!reversed) return keyed.map((k) => k.s);
  const withValue = keyed.filter((k) => k.v > 0).reverse();
  const rest = keyed.filter((k) => k.v <= 0);
  return [...withValue, ...rest].map((k) => k.s);
}

export interface ResultList {
  // Before the added-range filter: the ranges are counted on it.
  base: CatalogSeries[];
  results: CatalogSeries[];
  ranges: { label: string; count: number }[];
}

export function resultList(catalog: readonly CatalogSeries[], f: Filters, ctx: ListContext): ResultList {
  const q = f.query.trim().toLowerCase();
  const filtered = titleOrder(catalog).filter((s) => {
    if (!ctx.rules.visible(s)) return false;
    if (f.status !== "all" && s.status !== f.status) return false;
    if (f.ownership !== "all" && ctx.owned.has(normalizeTitle(s.title ?? "")) !== (f.ownership === "owned")) return false;
    if (f.followingOnly && !ctx.followed.has(idOf(s))) return false;
    if (f.favoritesOnly && !ctx.favorites.has(idOf(s))) return false;
    if (f.verifiedOnly && s.unverified) return false;
    return matchesQuery(s, q);
  });
  const base = sortSeries(filtered, f.sort, f.reversed, ctx, true);
  const ranges = addedRanges(base, ctx.now);
  const results = f.addedRange === "all" ? base : base.filter((s) => addedLabel(s.addedAt, ctx.now) === f.addedRange);
  return { base, results, ranges };
}

export function isDefaultView(f: Filters): boolean {
  return (
    !f.query.trim() &&
    f.sort === "popularity" &&
    !f.reversed &&
    f.addedRange === "all" &&
    !f.followingOnly &&
    !f.favoritesOnly &&
    !f.verifiedOnly &&
    f.status === "all" &&
    f.ownership === "all"
  );
}

export function activeChips(f: Filters, rules: ContentRules): number {
  return (
    (f.addedRange !== "all" ? 1 : 0) +
    (f.status !== "all" ? 1 : 0) +
    (f.ownership !== "all" ? 1 : 0) +
    (f.followingOnly ? 1 : 0) +
    (f.favoritesOnly ? 1 : 0) +
    (f.verifiedOnly ? 1 : 0) +
    rules.include.length
  );
}

// The spotlight's ten: the 30 most popular candidates in seeded hash order.
export function slideHash(id: string, seed: number): number {
  let h = seed >>> 0;
  for (let i = 0; i < id.length; i++) h = Math.imul((h ^ id.charCodeAt(i)) >>> 0, 2654435761) >>> 0;
  return h;
}

export function spotlightPicks(catalog: readonly CatalogSeries[], rules: RuleTest, seed: number): { series: CatalogSeries; rank: number }[] {
  const ranked = catalog
    .filter((s) => s.coverImage && Number(s.popularity) > 0 && !isAdult(s) && rules.passes(s) && !rules.hidden(s))
    .sort((a, b) => Number(b.popularity) - Number(a.popularity))
    .map((series, i) => ({ series, rank: i + 1 }));
  return ranked
    .slice(0, 30)
    .sort((a, b) => slideHash(idOf(a.series), seed) - slideHash(idOf(b.series), seed))
    .slice(0, 10)
    .sort((a, b) => a.rank - b.rank);
}

export function recentlyAdded(catalog: readonly CatalogSeries[], rules: RuleTest, now: number): CatalogSeries[] {
  return catalog
    .filter((s) => rules.visible(s) && timeOf(s.addedAt) > 0 && now - timeOf(s.addedAt) <= FRESH_MS)
    .sort((a, b) => Number(b.popularity ?? 0) - Number(a.popularity ?? 0) || timeOf(b.addedAt) - timeOf(a.addedAt));
}

export function recentlyUpdated(catalog: readonly CatalogSeries[], rules: RuleTest, updates: CatalogUpdates, now: number): { series: CatalogSeries; note: string }[] {
  return catalog
    .filter((s) => rules.visible(s))
    .map((s) => ({ s, f: freshness(s, updates, now) }))
    .filter((x) => x.f.at > 0)
    .sort((a, b) => b.f.at - a.f.at)
    .map((x) => ({ series: x.s, note: x.f.note }));
}

const ENDS = /[.!?…"”’')\]]$/;

// Long descriptions cut at their last finished sentence or word.
export function trimDescription(text: string): string {
  const t = text ?? "";
  if (t.length < 695 || ENDS.test(t.trimEnd())) return t;
  let end = -1;
  const re = /[.!?…] |[.!?]\n/g;
  for (let m = re.exec(t); m; m = re.exec(t)) end = m.index + 1;
  if (end > t.length * 0.6) return `${t.slice(0, end)} …`;
  const space = t.lastIndexOf(" ");
  const cut = (space > 0 ? t.slice(0, space) : t).replace(/[\s,;:–—-]+$/, "");
  return `${cut}…`;
}

const oneDecimal = (v: number) => v.toFixed(1).replace(/\.0$/, "");

export function countText(n: number): string {
  if (n > 999_999) return n < 10_000_000 ? `${oneDecimal(n / 1e6)}M` : `${Math.round(n / 1e6)}M`;
  if (n > 999) return n < 10_000 ? `${oneDecimal(n / 1e3)}K` : `${Math.round(n / 1e3)}K`;
  return String(n);
}

export function sizeText(bytes: number): string {
  if (!(bytes > 0)) return "";
  if (bytes >= 1024 ** 3) return `${(bytes / 1024 ** 3).toFixed(1)} GB`;
  if (bytes >= 1024 ** 2) return `${(bytes / 1024 ** 2).toFixed(1)} MB`;
  return `${Math.round(bytes / 1024)} KB`;
}

export const scoreText = (score: number) => (score / 10).toFixed(1);

// "3 vols · 6 ch", "1 vol · 4 ch", "12 ch": a count the catalog lacks is left out.
export function countsText(s: Pick<CatalogSeries, "vols" | "chaps">): string {
  const vols = Number(s.vols) || 0;
  const chaps = Number(s.chaps) || 0;
  return [vols > 0 && `${vols} ${plural(vols, "vol")}`, chaps > 0 && `${chaps} ch`].filter(Boolean).join(" · ");
}

export const pad2 = (n: number) => (Number.isInteger(n) && n < 10 && n >= 0 ? `0${n}` : String(n));

// What an owned-items question says.
export function ownedQuestion(kind: "volume" | "chapter", owned: string[], total: number) {
  const units = kind === "volume" ? ["volume", "volumes"] : ["chapter", "chapters"];
  const unit = (n: number) => (n === 1 ? units[0] : units[1]);
  if (owned.length === total) {
    const one = total === 1;
    return {
      all: true,
      title: one ? `You already have ${owned[0]}` : `You already have all ${total} ${unit(total)}`,
      body: `${one ? "It's" : "They're"} already in your library. Download ${one ? "it" : "them"} again as a separate copy?`,
      okLabel: "Download copy",
    };
  }
  const k = owned.length;
  const m = total - k;
  return {
    all: false,
    title: `You already have ${k} of these ${total} ${unit(total)}`,
    body: `Only the ${m} ${unit(m)} you're missing will be downloaded, unless you tick the box below.`,
    checkbox: `Also download the ${k} ${unit(k)} I already have, as copies`,
    okLabel: "Download",
  };
}

export function copyNamesDetail(names: string[]): string | undefined {
  if (!names.length) return undefined;
  const shown = names.slice(0, 4);
  const more = names.length > 4 ? `\n…and ${names.length - 4} more` : "";
  return `Saved as a copy — the one you have is kept:\n${shown.join("\n")}${more}`;
}

// A download job's hold on a volume or chapter: active wins over queued over done.
export type ItemState = "active" | "queued" | "done" | "";

interface Job {
  title: string;
  status: string;
  raw?: boolean;
  plan?: { n: number; chapters: number[] }[] | null;
  series?: { id?: string | number; title?: string } | null;
}

export function jobsOf<J extends Job>(series: CatalogSeries, items: readonly J[]): J[] {
  const id = idOf(series);
  const key = normalizeTitle(series.title ?? "");
  return items.filter((e) => (id && e.series && idOf(e.series) === id) || normalizeTitle(e.series?.title ?? e.title) === key);
}

function stateOf(list: Job[]): ItemState {
  if (list.some((e) => e.status === "active")) return "active";
  if (list.some((e) => e.status === "queued" || e.status === "paused")) return "queued";
  if (list.some((e) => e.status === "done")) return "done";
  return "";
}

export function volumeJobState(series: CatalogSeries, items: readonly Job[], n: number): ItemState {
  return stateOf(jobsOf(series, items).filter((e) => !e.raw && (!e.plan || e.plan.some((v) => v.n === n))));
}

export function chapterJobState(series: CatalogSeries, items: readonly Job[], ch: number): ItemState {
  return stateOf(jobsOf(series, items).filter((e) => e.raw && (!e.plan || e.plan.some((v) => v.chapters.some((c) => Math.abs(c - ch) < 1e-6)))));
}

// Recent searches: newest first, at most 8, unique without regard to case;
// a text shorter than 2 characters is not kept.
export function recordRecent(list: readonly string[], query: string): string[] {
  const q = query.trim();
  if (q.length < 2) return [...list];
  return [q, ...list.filter((x) => x.toLowerCase() !== q.toLowerCase())].slice(0, 8);
}

// The Chapters tab: every chapter of the plan under its volume, then the new
// chapters beyond it under volume 0, each group and its chapters ascending.
export function chapterGroups(plan: readonly { n: number; chapters: number[] }[], beyond: readonly number[]): { vol: number; chapters: number[] }[] {
  const byVol = new Map<number, Set<number>>();
  const seen = new Set<number>();
  for (const v of plan)
    for (const c of v.chapters) {
      if (seen.has(c)) continue;
      seen.add(c);
      if (!byVol.has(v.n)) byVol.set(v.n, new Set());
      byVol.get(v.n)!.add(c);
    }
  const out = [...byVol].sort((a, b) => a[0] - b[0]).map(([vol, cs]) => ({ vol, chapters: [...cs].sort((a, b) => a - b) }));
  const rest = [...new Set(beyond)].filter((c) => !seen.has(c)).sort((a, b) => a - b);
  if (rest.length) out.push({ vol: 0, chapters: rest });
  return out;
}

export const hasChapter = (list: readonly number[], c: number) => list.some((x) => Math.abs(x - c) < 1e-6);
