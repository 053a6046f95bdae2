// AniList banner pictures for series whose cover is an AniList cover: the
// AniList id comes from the cover's address, the banner from one GraphQL
// query for up to 50 ids. Answers (a missing banner too) are kept a week
// under varnel.anilistBanners.
import { createStore, type ReadStore } from "../model/store";
import { readRaw, writeRaw } from "../model/settings";
import { hasBackend, invoke } from "../platform";

export const BANNERS_KEY = "varnel.anilistBanners";
export const BANNER_KEEP_MS = 168 * 3_600_000;
const BATCH = 50;
const DEFAULT_API = "https://graphql.anilist.co";

export interface BannerEntry {
  url: string;
  at: number;
}
export type BannerCache = Record<string, BannerEntry>;

const COVER_PATH = /\/file\/anilistcdn\/media\/manga\/cover\/[A-Za-z]+\/[a-z]*(\d+)-/;

// The AniList id in a cover address (also inside an image-proxy address's
// `url` parameter), else null.
export function anilistIdOf(address: string | undefined | null): number | null {
  if (!address) return null;
  let u: URL;
  try {
    u = new URL(address, "http://relative.invalid");
  } catch {
    return null;
  }
  const inner = u.searchParams.get("url");
  if (inner && inner !== address) return anilistIdOf(inner);
  const host = u.hostname.toLowerCase();
  if (host !== "anilist.co" && !host.endsWith(".anilist.co")) return null;
  const m = COVER_PATH.exec(u.pathname);
  return m ? Number(m[1]) : null;
}

function readCache(): BannerCache {
  try {
    const v = JSON.parse(readRaw(BANNERS_KEY) ?? "{}") as unknown;
    if (!v || typeof v !== "object" || Array.isArray(v)) return {};
    const out: BannerCache = {};
    for (const [id, e] of Object.entries(v as Record<string, unknown>)) {
      const r = e as Partial<BannerEntry> | null;
      if (r && typeof r.url === "string" && typeof r.at === "number") out[id] = { url: r.url, at: r.at };
    }
    return out;
  } catch {
    return {};
  }
}

const cache = createStore<BannerCache>(readCache());
export const bannerCache: ReadStore<BannerCache> = cache;

// The banner address for a cover, "" when AniList has none or it is not known yet.
export function bannerFor(coverAddress: string | undefined, known: BannerCache = cache.get()): string {
  const id = anilistIdOf(coverAddress);
  return id === null ? "" : (known[id]?.url ?? "");
}

// Ids without a fresh answer, at most one query's worth.
export function idsToAsk(ids: readonly number[], known: BannerCache, now: number, asking: ReadonlySet<number> = new Set()): number[] {
  const out: number[] = [];
  for (const id of ids) {
    if (out.length >= BATCH) break;
    const e = known[id];
    if ((e && now - e.at < BANNER_KEEP_MS) || asking.has(id) || out.includes(id)) continue;
    out.push(id);
  }
  return out;
}

// The cache after an answer: the new banners, the stale entries dropped.
export function mergeAnswer(known: BannerCache, asked: readonly number[], found: ReadonlyMap<number, string>, now: number): BannerCache {
  const out: BannerCache = {};
  for (const [id, e] of Object.entries(known)) if (now - e.at < BANNER_KEEP_MS) out[id] = e;
  for (const id of asked) out[id] = { url: found.get(id) ?? "", at: now };
  return out;
}

const QUERY = "query ($ids: [Int]) { Page(perPage: 50) { media(id_in: $ids, type: MANGA) { id bannerImage } } }";

let api: Promise<string> | null = null;
function apiAddress(): Promise<string> {
  if (!api)
    api = (hasBackend() ? invoke("app_origins") : Promise.resolve({}))
      .then((raw) => {
        const v = (raw as Record<string, unknown> | null)?.anilistApi;
        return typeof v === "string" && v ? v : DEFAULT_API;
      })
      .catch(() => DEFAULT_API);
  return api;
}

const asking = new Set<number>();

// Asks AniList for the banners of the covers not known yet. A failed query
// keeps nothing, so a later call asks again.
export async function loadBanners(coverAddresses: readonly (string | undefined)[], send: typeof fetch = (u, i) => fetch(u, i)): Promise<void> {
  const ids = coverAddresses.map(anilistIdOf).filter((id): id is number => id !== null);
  const ask = idsToAsk(ids, cache.get(), Date.now(), asking);
  if (!ask.length) return;
  for (const id of ask) asking.add(id);
  try {
    const res = await send(await apiAddress(), {
      method: "POST",
      headers: { "Content-Type": "application/json", Accept: "application/json" },
      body: JSON.stringify({ query: QUERY, variables: { ids: ask } }),
    });
    if (!res.ok) return;
    const body = (await res.json()) as { data?: { Page?: { media?: { id?: unknown; bannerImage?: unknown }[] } } };
    const found = new Map<number, string>();
    for (const m of body.data?.Page?.media ?? []) if (typeof m.id === "number" && typeof m.bannerImage === "string") found.set(m.id, m.bannerImage);
    const next = mergeAnswer(cache.get(), ask, found, Date.now());
    writeRaw(BANNERS_KEY, JSON.stringify(next));
    cache.set(next);
  } catch {
    // no banners this time
  } finally {
    for (const id of ask) asking.delete(id);
  }
}
