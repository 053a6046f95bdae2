// Test helpers: a host that records what a client asks of it, and a fake
// fetch answering from a handler.
import { vi } from "vitest";
import { RequestPacer, type SiteId, type TrackerAuth, type TrackerClient, type TrackerEntry, type TrackerHost, type TrackerListItem, type TrackerMedia } from "./contract";
import { TrackingStore, type LibrarySeries } from "./store";
import { syncFor } from "./sync";

export function fakeHost(auth: TrackerAuth | null = null) {
  const host = {
    auth,
    getAuth: () => host.auth,
    setAuth: vi.fn((a: TrackerAuth) => {
      host.auth = a;
    }),
    openExternal: vi.fn<(url: string) => void>(),
    failed: vi.fn<(m: string) => void>(),
    finishConnect: vi.fn<(a: TrackerAuth) => void>(),
    signedOut: vi.fn<(m: string) => void>(),
  };
  return host satisfies TrackerHost;
}

export interface Sent {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: string;
}

export function fakeFetch(answer: (req: Sent) => Response | Promise<Response>) {
  const sent: Sent[] = [];
  const fetcher = vi.fn(async (url: string, init: RequestInit = {}) => {
    const req: Sent = { url, method: init.method ?? "GET", headers: Object.fromEntries(new Headers(init.headers).entries()), body: typeof init.body === "string" ? init.body : "" };
    sent.push(req);
    return answer(req);
  });
  return { fetcher, sent };
}

export const json = (body: unknown, status = 200, headers: Record<string, string> = {}) =>
  new Response(JSON.stringify(body), { status, headers: { "content-type": "application/json", ...headers } });

export const siteMedia = (id: number, extra: Partial<TrackerMedia> = {}): TrackerMedia => ({
  id,
  title: `Series ${id}`,
  subtitle: "",
  titles: [`Series ${id}`],
  cover: `cover-${id}`,
  coverLarge: "",
  status: "releasing",
  chapters: 0,
  volumes: 0,
  format: "manga",
  novel: false,
  year: null,
  adult: false,
  url: "",
  ...extra,
});
export const siteEntry = (progress: number, extra: Partial<TrackerEntry> = {}): TrackerEntry => ({ status: "reading", progress, volumes: 0, score: 0, startedAt: { year: 2024, month: 1, day: 1 }, completedAt: null, ...extra });
export const siteItem = (id: number, extra: Partial<TrackerListItem> = {}): TrackerListItem => {
  const { status: _status, ...m } = siteMedia(id);
  return { ...m, status: "reading", progress: 0, volumes: 0, mediaStatus: "releasing", mediaVolumes: 0, updatedAt: 0, lists: [], ...extra };
};

// A site whose media, entries and list are in memory; search finds a
// media by its exact title.
export interface FakeSite {
  media: Map<number, TrackerMedia>;
  entries: Map<number, TrackerEntry>;
  list: TrackerListItem[];
}

export function siteClient(host: TrackerHost, site: FakeSite) {
  const c = {
    id: "anilist" as SiteId,
    name: "AniList",
    site: "anilist.example",
    scoreStep: 1,
    customLists: true,
    fields: { volumes: true, dates: true },
    login: "token" as const,
    configured: true,
    pacer: new RequestPacer(0),
    host,
    handleUrl: () => false,
    me: vi.fn(async () => ({ id: 1, name: "me", avatar: "", url: "" })),
    idFromHints: vi.fn(async () => null),
    search: vi.fn(async (q: string) => [...site.media.values()].filter((m) => m.title === q)),
    getMedia: vi.fn(async () => null),
    getEntry: vi.fn(),
    getEntries: vi.fn(async (ids: number[]) => new Map(ids.filter((i) => site.media.has(i)).map((i) => [i, { media: site.media.get(i)!, entry: site.entries.get(i) ?? null }]))),
    save: vi.fn(async (id: number, patch: Partial<TrackerEntry>) => {
      const next = { ...(site.entries.get(id) ?? siteEntry(0)), ...patch };
      site.entries.set(id, next);
      return next;
    }),
    remove: vi.fn(),
    fetchList: vi.fn(async () => site.list),
  };
  return c satisfies TrackerClient;
}

// A store with that site signed in (unless told otherwise) and the library.
export async function siteStore(library: LibrarySeries[], opts: { signedIn?: boolean; numbers?: (path: string) => Promise<(number | null)[] | null> } = {}) {
  const site: FakeSite = { media: new Map(), entries: new Map(), list: [] };
  let client!: ReturnType<typeof siteClient>;
  const store = new TrackingStore({
    clients: (host) => [(client = siteClient(host("anilist"), site))],
    readSecret: async (n) => (opts.signedIn !== false && n === "varnel.anilist.auth" ? JSON.stringify({ token: "t", expiresAt: null, user: { id: 1, name: "me", avatar: "", url: "" } }) : null),
    keepSecret: async () => {},
    forgetSecret: async () => {},
    chapterNumbers: opts.numbers,
  });
  await store.loadAuth();
  store.setTrackedLibrary(library);
  return { store, site, client, sync: syncFor(store) };
}
