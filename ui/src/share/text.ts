// Pure helpers of the share client and screen: phrases, sizes, labels, the
// device picture's placement, number reading and the series orders.
import { rowsIn } from "../components/virtualRows";
import type { ShareOfferItem } from "../model/wire";

export const ACTIVE = new Set(["preparing", "waiting", "sending", "pending", "accepted"]);
export const FINISHED = new Set(["done", "declined", "cancelled", "failed"]);

const STATUS_LABELS: Record<string, string> = {
  preparing: "Preparing…",
  waiting: "Waiting for them to accept…",
  sending: "Sending…",
  done: "Sent",
  declined: "Declined",
  cancelled: "Cancelled",
  failed: "Failed",
  pending: "Waiting for your answer",
  accepted: "Receiving…",
};
export const statusLabel = (s: string): string => STATUS_LABELS[s] ?? s;

const PLATFORM_LABELS: Record<string, string> = {
  macos: "Mac",
  windows: "Windows",
  linux: "Linux",
  ios: "iPhone / iPad",
  android: "Android",
};
export const platformLabel = (p: string | undefined): string => PLATFORM_LABELS[p ?? ""] ?? "Varnel";
export const isPhone = (p: string | undefined): boolean => p === "ios" || p === "android";

const plural = new Intl.PluralRules("en");
export function countPhrase(n: number, word: string, pluralWord = word + "s"): string {
  return `${n} ${plural.select(n) === "one" ? word : pluralWord}`;
}

export function itemsPhrase(items: readonly Pick<ShareOfferItem, "kind">[]): string {
  const vols = items.filter((i) => i.kind === "volume").length;
  const rest = items.length - vols;
  const parts = [vols ? countPhrase(vols, "volume") : "", rest ? countPhrase(rest, "chapter") : ""].filter(Boolean);
  return parts.length ? parts.join(" and ") : countPhrase(items.length, "item");
}

export function seriesNames(items: readonly Pick<ShareOfferItem, "series">[]): string[] {
  return [...new Set(items.map((i) => i.series))];
}

export function seriesPhrase(items: readonly Pick<ShareOfferItem, "series">[]): string {
  const names = seriesNames(items);
  const head = names.slice(0, 2).join(", ");
  return names.length > 2 ? `${head} +${names.length - 2}` : head;
}

export function byteSize(bytes: number): string {
  if (!(bytes > 0)) return "";
  if (bytes >= 1024 ** 3) return `${(bytes / 1024 ** 3).toFixed(1)} GB`;
  if (bytes >= 1024 ** 2) return `${(bytes / 1024 ** 2).toFixed(1)} MB`;
  return `${Math.round(bytes / 1024)} KB`;
}

// "1 item" / "3 items", the short form of the notices.
export const itemWord = (n: number): string => `${n} ${n === 1 ? "item" : "items"}`;

export function autoOffSpan(minutes: number): string {
  if (minutes >= 60) return `${minutes / 60}${minutes === 60 ? " hour" : " hours"}`;
  return `${minutes} minutes`;
}
export const autoOffMessage = (minutes: number): string => `Share turned off after ${autoOffSpan(minutes)} without use.`;

// Where peer k of n sits in the device picture, in percent from the top left.
export function radarPlace(k: number, n: number): { x: number; y: number } {
  let radius = 40;
  let deg: number;
  if (n <= 6) {
    deg = -55 + (360 / n) * k;
  } else {
    const m = Math.ceil(n / 2);
    const inner = k % 2 === 1;
    radius = inner ? 27 : 40;
    deg = -55 + (360 / m) * Math.floor(k / 2) + (inner ? 180 / m : 0);
  }
  const a = (deg * Math.PI) / 180;
  return { x: 50 + radius * Math.cos(a), y: 50 + radius * Math.sin(a) };
}

const MARKS = { volume: "vol(?:ume)?|v", chapter: "ch(?:apter)?|c" } as const;
export type NumberKind = keyof typeof MARKS;

// The number after the last volume (or chapter) mark, else none.
export function markedNumber(text: string, kind: NumberKind): number | null {
  const re = new RegExp(`(?:${MARKS[kind]})\\.?\\s*0*(\\d+(?:\\.\\d+)?)`, "gi");
  let last: string | null = null;
  for (const m of text.matchAll(re)) last = m[1];
  return last === null ? null : Number(last);
}

// The seed rule: the marked number, else the last number in the text.
export function itemNumber(text: string, kind: NumberKind): number | null {
  const marked = markedNumber(text, kind);
  if (marked !== null) return marked;
  const all = text.match(/\d+(?:\.\d+)?/g);
  return all ? Number(all[all.length - 1]) : null;
}

export { normalizeTitle } from "../model/views";

export type SortKey = "name" | "volumes" | "size" | "recent";
export const SORTS: { key: SortKey; label: string; dirs: [string, string] }[] = [
  { key: "name", label: "Name", dirs: ["A–Z", "Z–A"] },
  { key: "volumes", label: "Volumes", dirs: ["Most first", "Fewest first"] },
  { key: "size", label: "Size", dirs: ["Largest first", "Smallest first"] },
  { key: "recent", label: "Last updated", dirs: ["Newest first", "Oldest first"] },
];
export const readSort = (v: string | null): SortKey => (SORTS.some((s) => s.key === v) ? (v as SortKey) : "name");

export type SortableSeries = {
  title: string;
  path?: string;
  vols?: number;
  volumesEstimated?: boolean;
  chapters?: number;
  mtime?: number;
};

// Each listed series' place in the name order (the locale's, ignoring case
// and accents, numbers in numeric order); made once per list, so a change of
// sort or search compares only numbers.
export function nameRanks(list: readonly SortableSeries[], locale?: string): Map<string, number> {
  const byName = new Intl.Collator(locale, { numeric: true, sensitivity: "base" }).compare;
  const named = list.filter((s) => s.path).sort((a, b) => byName(a.title, b.title));
  // names that compare equal share a rank, and keep the list's order
  const ranks = new Map<string, number>();
  named.forEach((s, i) => ranks.set(s.path!, i > 0 && byName(named[i - 1].title, s.title) === 0 ? ranks.get(named[i - 1].path!)! : i));
  return ranks;
}

export function sortSeries<T extends SortableSeries>(
  list: readonly T[],
  key: SortKey,
  reversed: boolean,
  sizes: ReadonlyMap<string, number>,
  locale?: string,
  ranks: ReadonlyMap<string, number> = nameRanks(list, locale),
): T[] {
  const dir = reversed ? -1 : 1;
  // Series without a known size have no first key, and come last either way.
  const keyed = list
    .filter((s) => s.path)
    .map((s) => {
      const rank = ranks.get(s.path!) ?? Number.MAX_SAFE_INTEGER;
      switch (key) {
        case "volumes":
          return { s, rank, a: s.volumesEstimated ? 0 : (s.vols ?? 0), b: s.chapters ?? 0 };
        case "size":
          return { s, rank, a: sizes.get(s.path!), b: 0 };
        case "recent":
          return { s, rank, a: s.mtime ?? 0, b: 0 };
        default:
          return { s, rank, a: 0, b: 0 };
      }
    });
  keyed.sort((x, y) => {
    if (key === "name") return dir * (x.rank - y.rank);
    if (x.a === undefined || y.a === undefined) return x.a === y.a ? x.rank - y.rank : x.a === undefined ? 1 : -1;
    return dir * (y.a - x.a || y.b - x.b) || x.rank - y.rank;
  });
  return keyed.map((k) => k.s);
}

// An item belongs to a series when it lies at or under the series path.
export const inSeries = (itemPath: string, seriesPath: string): boolean =>
  itemPath === seriesPath || itemPath.startsWith(seriesPath + "/") || itemPath.startsWith(seriesPath + "\\");

// The items of each series they lie in, by series path.
export function itemsBySeries<T extends { path: string }>(items: Iterable<T>, seriesPaths: ReadonlySet<string>): Map<string, T[]> {
  const out = new Map<string, T[]>();
  for (const item of items) {
    for (let p = item.path; p; ) {
      if (seriesPaths.has(p)) {
        const list = out.get(p);
        if (list) list.push(item);
        else out.set(p, [item]);
      }
      const cut = Math.max(p.lastIndexOf("/"), p.lastIndexOf("\\"));
      p = cut > 0 ? p.slice(0, cut) : "";
    }
  }
  return out;
}

// Whether two lists hold the same series in the same order.
export const sameSeries = (a: readonly { path?: string }[], b: readonly { path?: string }[]): boolean =>
  a === b || (a.length === b.length && a.every((s, i) => s === b[i]));

// The History view's day heading of a time, seen from `now`.
export function dayLabel(at: number, now: number, locale?: string): string {
  const d = new Date(at);
  const start = (t: Date) => new Date(t.getFullYear(), t.getMonth(), t.getDate()).getTime();
  const days = Math.round((start(new Date(now)) - start(d)) / 86_400_000);
  if (days === 0) return "Today";
  if (days === 1) return "Yesterday";
  const sameYear = d.getFullYear() === new Date(now).getFullYear();
  return d.toLocaleDateString(locale, { weekday: "long", day: "numeric", month: "long", ...(sameYear ? {} : { year: "numeric" }) });
}

export const clockText = (at: number): string => {
  const d = new Date(at);
  return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
};

// The default set of a series: its volumes when it has any, else everything.
export const defaultSet = <T extends { kind: string }>(items: readonly T[]): T[] => {
  const vols = items.filter((i) => i.kind === "volume");
  return vols.length ? vols : [...items];
};

export const CERT_CHANGED = "isn't the device it says it is";

// Which of `rows` equal rows of `height` (the one at `open` taller by
// `extra`) lie in a viewport of the scrolling box, with `overscan` rows on
// either side, and the heights of the space before and after them. `top`
// is where the viewport starts, measured from the top of the list.
export function rowWindow(o: { top: number; viewport: number; rows: number; height: number; open: number; extra: number; overscan: number }) {
  const { rows, height, open } = o;
  const extra = open >= 0 && open < rows ? o.extra : 0;
  const start = (i: number) => i * height + (extra && i > open ? extra : 0);
  const top = Math.max(0, o.top);
  return rowsIn({ rows, start, top, bottom: Math.max(top, o.top + o.viewport), overscan: o.overscan });
}
