// News from the account service: normalized, kept in local storage, shown by
// date window, application version and audience. Read marks and dismissed
// banners keep the last 300 ids. Every change sends "varnel:news".
import { jsonSetting, readRaw } from "../model/settings";
import { sendWindowEvent, WindowEvents } from "../model/windowEvents";

export type Tone = "info" | "promo" | "warning";
export type Audience = "all" | "signed-in" | "signed-out";

export interface NewsItem {
  id: string;
  title: string;
  body: string;
  url: string;
  cta: string;
  date: string;
  starts: string;
  ends: string;
  banner: boolean;
  news: boolean;
  tone: Tone;
  audience: Audience;
  minVersion: string;
  maxVersion: string;
}

export const APP_VERSION = "0.11.0";
export const KEEP_IDS = 300;

const HTTPS = /^https:\/\//i;
const text = (v: unknown, max: number) => (typeof v === "string" ? v.trim().slice(0, max) : "");

export function normalizeItem(r: Record<string, unknown>): NewsItem {
  const url = text(r.url, 500);
  const tone = r.tone === "promo" || r.tone === "warning" ? r.tone : "info";
  const audience = r.audience === "signed-in" || r.audience === "signed-out" ? r.audience : "all";
  return {
    id: text(r.id, 80),
    title: text(r.title, 140),
    body: text(r.body, 400),
    url: HTTPS.test(url) ? url : "",
    cta: text(r.cta, 30),
    date: text(r.date, 30) || text(r.starts, 30),
    starts: text(r.starts, 30),
    ends: text(r.ends, 30),
    banner: r.banner === true,
    news: r.news !== false,
    tone,
    audience,
    minVersion: text(r.min_version, 20),
    maxVersion: text(r.max_version, 20),
  };
}

// A list, or an object whose `items` is one; items without id or title and
// repeated ids are skipped.
export function normalizeNews(answer: unknown): NewsItem[] {
  const list = Array.isArray(answer) ? answer : answer && typeof answer === "object" ? (answer as { items?: unknown }).items : null;
  if (!Array.isArray(list)) return [];
  const seen = new Set<string>();
  const out: NewsItem[] = [];
  for (const r of list) {
    if (!r || typeof r !== "object" || Array.isArray(r)) continue;
    const item = normalizeItem(r as Record<string, unknown>);
    if (!item.id || !item.title || seen.has(item.id)) continue;
    seen.add(item.id);
    out.push(item);
  }
  return out;
}

// Part by part after splitting on "." and "-", each the number at its start.
export function compareAppVersions(a: string, b: string): number {
  const pa = a.split(/[.-]/);
  const pb = b.split(/[.-]/);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = parseInt(pa[i] ?? "", 10) || 0;
    const y = parseInt(pb[i] ?? "", 10) || 0;
    if (x !== y) return x < y ? -1 : 1;
  }
  return 0;
}

const when = (d: string) => (d ? Date.parse(d) : NaN);

export function isVisible(item: NewsItem, now: number, signedIn: boolean, version = APP_VERSION): boolean {
  const starts = when(item.starts);
  const ends = when(item.ends);
  if (!Number.isNaN(starts) && starts > now) return false;
  if (!Number.isNaN(ends) && ends <= now) return false;
  if (item.minVersion && compareAppVersions(version, item.minVersion) < 0) return false;
  if (item.maxVersion && compareAppVersions(version, item.maxVersion) > 0) return false;
  if (item.audience === "signed-in" && !signedIn) return false;
  if (item.audience === "signed-out" && signedIn) return false;
  return true;
}

export interface NewsFeed {
  news: (NewsItem & { unread: boolean })[];
  banners: NewsItem[];
  unread: number;
}

export function newsFeed(
  items: NewsItem[],
  read: readonly string[],
  hidden: readonly string[],
  now: number,
  signedIn: boolean,
  version = APP_VERSION,
): NewsFeed {
  const visible = items
    .filter((i) => isVisible(i, now, signedIn, version))
    .map((item, order) => ({ item, order, t: when(item.date) }))
    .sort((a, b) => {
      const ta = Number.isNaN(a.t) ? -Infinity : a.t;
      const tb = Number.isNaN(b.t) ? -Infinity : b.t;
      return ta === tb ? a.order - b.order : tb - ta;
    })
    .map((x) => x.item);
  const readSet = new Set(read);
  const hiddenSet = new Set(hidden);
  const news = visible.filter((i) => i.news).map((i) => ({ ...i, unread: !readSet.has(i.id) }));
  return { news, banners: visible.filter((i) => i.banner && !hiddenSet.has(i.id)), unread: news.filter((i) => i.unread).length };
}

const idList = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : undefined);
export const newsKeys = {
  cache: jsonSetting<NewsItem[]>("varnel.news.cache", () => [], (v) =>
    Array.isArray(v)
      ? v
          .filter((i): i is NewsItem => !!i && typeof i === "object" && typeof i.id === "string" && typeof i.title === "string")
          .map((i) => (typeof i.url === "string" && HTTPS.test(i.url) ? i : { ...i, url: "" }))
      : undefined,
  ),
  read: jsonSetting<string[]>("varnel.news.read", () => [], idList),
  hidden: jsonSetting<string[]>("varnel.news.hiddenBanners", () => [], idList),
};

// Adds the ids not yet there, keeping the last 300; answers whether any was added.
export function addIds(list: readonly string[], ids: readonly string[]): string[] | null {
  const have = new Set(list);
  const fresh = ids.filter((id) => !have.has(id) && (have.add(id), true));
  return fresh.length ? [...list, ...fresh].slice(-KEEP_IDS) : null;
}

export function markNewsRead(ids: readonly string[]): void {
  const next = addIds(newsKeys.read.get(), ids);
  if (!next) return;
  newsKeys.read.set(next);
  sendWindowEvent(WindowEvents.news);
}

export function hideNewsBanner(id: string): void {
  newsKeys.hidden.set(addIds(newsKeys.hidden.get(), [id]) ?? newsKeys.hidden.get().slice(-KEEP_IDS));
  sendWindowEvent(WindowEvents.news);
}

export function storeNews(items: NewsItem[]): void {
  newsKeys.cache.set(items);
  sendWindowEvent(WindowEvents.news);
}

// A stored list, parsed again only when its text changed.
function parsedOnce<T>(setting: { key: string; get(): T }): () => T {
  let raw: string | null = null;
  let value: T | undefined;
  return () => {
    const now = readRaw(setting.key);
    if (value === undefined || now !== raw || now === null) {
      raw = now;
      value = setting.get();
    }
    return value;
  };
}
const stored = { cache: parsedOnce(newsKeys.cache), read: parsedOnce(newsKeys.read), hidden: parsedOnce(newsKeys.hidden) };

// The feed as of now, from storage.
export function readFeed(signedIn: boolean, now = Date.now()): NewsFeed {
  return newsFeed(stored.cache(), stored.read(), stored.hidden(), now, signedIn);
}
