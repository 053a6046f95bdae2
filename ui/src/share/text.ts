// Pure helpers of the share client and screen: phrases, sizes, labels, the
// device picture's placement, number reading and the series orders.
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

// Lower case, accents dropped, only a-z and 0-9 kept.
export function normalizeTitle(s: string): string {
  return s
    .toLowerCase()
    .normalize("NFKD")
    .replace(/\p{M}/gu, "")
    .replace(/[^a-z0-9]/g, "");
}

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

export function sortSeries<T extends SortableSeries>(
  list: readonly T[],
  key: SortKey,
  reversed: boolean,
  sizes: ReadonlyMap<string, number>,
  locale?: string,
): T[] {
  const byName = new Intl.Collator(locale, { numeric: true, sensitivity: "base" }).compare;
  const name = (a: T, b: T) => byName(a.title, b.title);
  const vols = (s: T) => (s.volumesEstimated ? 0 : (s.vols ?? 0));
  const size = (s: T) => (s.path ? sizes.get(s.path) : undefined);
  const dir = reversed ? -1 : 1;
  const cmp = (a: T, b: T): number => {
    switch (key) {
      case "volumes":
        return dir * (vols(b) - vols(a) || (b.chapters ?? 0) - (a.chapters ?? 0)) || name(a, b);
      case "size": {
        const sa = size(a);
        const sb = size(b);
        if (sa === undefined || sb === undefined) return sa === sb ? name(a, b) : sa === undefined ? 1 : -1;
        return dir * (sb - sa) || name(a, b);
      }
      case "recent":
        return dir * ((b.mtime ?? 0) - (a.mtime ?? 0)) || name(a, b);
      default:
        return dir * name(a, b);
    }
  };
  return list.filter((s) => s.path).sort(cmp);
}

// An item belongs to a series when it lies at or under the series path.
export const inSeries = (itemPath: string, seriesPath: string): boolean =>
  itemPath === seriesPath || itemPath.startsWith(seriesPath + "/") || itemPath.startsWith(seriesPath + "\\");
