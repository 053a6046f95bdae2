// The tracking store: each site's sign-in, switches, links, send queue and
// cached list, and the send pass that moves the sites' lists forward a
// little after reading.
import { normalizeTitle } from "../catalog";
import { loadProgress, progressKey } from "../model/progress";
import { readRaw, writeRaw } from "../model/settings";
import { forgetCredential, keepCredential, readCredential, type CredentialName } from "../platform/credentials";
import { SITE_ORDER, TrackerError, type Patch, type SiteId, type TrackerAuth, type TrackerClient, type TrackerEntry, type TrackerHost, type TrackerListItem, type TrackerMedia } from "./contract";
import { learnNumbers, localProgressOf, progressPatch, pruneUnits, readUnits, unitsFromRows, type LocalProgress, type PlanVolumeLike, type UnitStore, type VolumeRow } from "./progress";

export interface LibrarySeries {
  title?: string;
  path?: string;
  id?: string;
  chapters?: number;
  read?: number;
  volumeArchives?: boolean;
  titleRomaji?: string;
  altTitles?: string[];
  coverImage?: string | null;
  volumePlan?: PlanVolumeLike[];
}

export type LinkHow = "catalog" | "search" | "manual" | "none" | "off";
export interface SeriesLink {
  id: number | null;
  title: string;
  how: LinkHow;
  at: number;
}
export interface SeriesRow {
  k: string;
  series: LibrarySeries;
  read: number;
  link: SeriesLink | null;
}
export interface SentRecord {
  id: number;
  progress: number;
  volumes: number;
  status: string;
  at: number;
}
export interface CachedList {
  at: number;
  userId: number;
  entries: TrackerListItem[];
}
export interface SiteState {
  auth: TrackerAuth | null;
  on: boolean;
  prefs: { autoAdd: boolean; chip: boolean };
  syncing: boolean;
  lastSync: { at: number; sent: number; error: string } | null;
  error: string;
  list: CachedList | null;
  listLoading: boolean;
  pending: boolean;
}
export interface TrackingSnapshot {
  on: boolean;
  rev: number;
  t: Record<SiteId, SiteState>;
}

export const SEND_DELAY = 20_000;
const NONE_RETRY = 168 * 3600_000;
const GRACE = 1440 * 3600_000;
const LIST_FRESH = 15 * 60_000;
export const UNITS_KEY = "varnel.tracking.units";

const key = (site: SiteId, name: string) => `varnel.${site}.${name}`;

function readJson<T>(k: string, fallback: T): T {
  try {
    const raw = readRaw(k);
    return raw ? (JSON.parse(raw) as T) : fallback;
  } catch {
    return fallback;
  }
}
function writeJson(k: string, v: unknown): void {
  try {
    writeRaw(k, v == null ? null : JSON.stringify(v));
  } catch {
    // A full or refused storage keeps the old value.
  }
}

// The AniList id a catalog cover address carries.
export function catalogAnilistId(cover: string | null | undefined): number | null {
  const m = /\/media\/manga\/cover\/[^/]+\/[a-z]*(\d+)(?:-|\.)/.exec(cover ?? "");
  return m ? Number(m[1]) : null;
}

export function seriesTitles(s: LibrarySeries): string[] {
  return [s.title, s.titleRomaji, ...(s.altTitles ?? [])].map((t) => normalizeTitle(t ?? "")).filter(Boolean);
}

// The catalog's records by AniList id and by normalized title.
export interface CatalogEntryLike {
  id?: string | number;
  title?: string;
  titleRomaji?: string;
  altTitles?: string[];
  coverImage?: string;
}
export interface CatalogIndex {
  byAnilist: Map<number, CatalogEntryLike>;
  byTitle: Map<string, CatalogEntryLike>;
}
export interface CollectionsAdapter {
  data: () => { status: Record<string, string>; collections: { name: string; ids: (string | number)[] }[] };
  apply: (status: Record<string, string>, lists: { name: string; ids: string[] }[]) => void;
}

export function buildCatalogIndex(list: readonly CatalogEntryLike[]): CatalogIndex {
  const byAnilist = new Map<number, CatalogEntryLike>();
  const byTitle = new Map<string, CatalogEntryLike>();
  for (const e of list) {
    const aid = catalogAnilistId(e.coverImage);
    if (aid != null && !byAnilist.has(aid)) byAnilist.set(aid, e);
    for (const t of [e.title, e.titleRomaji, ...(e.altTitles ?? [])]) {
      const k = normalizeTitle(t ?? "");
      if (k && !byTitle.has(k)) byTitle.set(k, e);
    }
  }
  return { byAnilist, byTitle };
}

export interface StoreDeps {
  clients: (host: (site: SiteId) => TrackerHost) => TrackerClient[];
  readSecret?: (name: CredentialName) => Promise<string | null>;
  keepSecret?: (name: CredentialName, value: string) => Promise<unknown>;
  forgetSecret?: (name: CredentialName) => Promise<unknown>;
  openExternal?: (url: string) => void;
  readCounts?: () => Record<string, number>;
  chapterNumbers?: (path: string) => Promise<(number | null)[] | null>;
  now?: () => number;
}

function progressCounts(): Record<string, number> {
  const out: Record<string, number> = {};
  for (const [k, rec] of Object.entries(loadProgress())) if (k.startsWith("t:")) out[k] = Math.max(0, Number(rec?.read) || 0);
  return out;
}

export class TrackingStore {
  readonly clients: Map<SiteId, TrackerClient>;
  private snap: TrackingSnapshot;
  private readonly listeners = new Set<() => void>();
  private readonly timers = new Map<SiteId, ReturnType<typeof setTimeout>>();
  private readonly listFetches = new Map<SiteId, Promise<CachedList>>();
  library = new Map<string, LibrarySeries>();
  private catalogList: readonly CatalogEntryLike[] = [];
  private catalogBuilt: CatalogIndex | null = null;
  collections: CollectionsAdapter | null = null;
  private snapshot: Record<string, number> = {};
  private queueingPaused = 0;
  private readonly now: () => number;
  private readonly counts: () => Record<string, number>;

  constructor(private readonly deps: StoreDeps) {
    this.now = deps.now ?? Date.now;
    this.counts = deps.readCounts ?? progressCounts;
    const t = {} as Record<SiteId, SiteState>;
    for (const site of SITE_ORDER) {
      const onRaw = readRaw(key(site, "on")) ?? (site === "anilist" ? readRaw("varnel.plugins.anilist") : null);
      t[site] = {
        auth: null,
        on: onRaw !== "0",
        prefs: { autoAdd: true, chip: true, ...readJson(key(site, "prefs"), {}) },
        syncing: false,
        lastSync: null,
        error: "",
        list: readJson<CachedList | null>(key(site, "list"), null),
        listLoading: false,
        pending: false,
      };
    }
    this.snap = { on: readRaw("varnel.plugins.tracking") !== "0", rev: 0, t };
    this.clients = new Map(deps.clients((site) => this.hostFor(site)).map((c) => [c.id, c]));
  }

  // Sign-in records come from the credential store.
  async loadAuth(): Promise<void> {
    const read = this.deps.readSecret ?? readCredential;
    await Promise.all(
      SITE_ORDER.map(async (site) => {
        const raw = await read(`varnel.${site}.auth`).catch(() => null);
        if (!raw) return;
        try {
          const auth = JSON.parse(raw) as TrackerAuth;
          if (auth && typeof auth.token === "string") this.update(site, { auth });
        } catch {
          // An unreadable record reads as signed out.
        }
      }),
    );
  }

  get state(): TrackingSnapshot {
    return this.snap;
  }

  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  private publish(): void {
    this.snap = { ...this.snap, rev: this.snap.rev + 1 };
    for (const fn of this.listeners) fn();
  }

  private update(site: SiteId, patch: Partial<SiteState>): void {
    this.snap = { ...this.snap, t: { ...this.snap.t, [site]: { ...this.snap.t[site], ...patch } } };
    this.publish();
  }

  private client(site: SiteId): TrackerClient {
    const c = this.clients.get(site);
    if (!c) throw new TrackerError("This site isn't available.", 0);
    return c;
  }

  private hostFor(site: SiteId): TrackerHost {
    return {
      getAuth: () => this.snap.t[site].auth,
      setAuth: (auth) => this.storeAuth(site, auth),
      openExternal: (url) => this.openExternal(url),
      failed: (message) => this.update(site, { error: message, pending: false }),
      finishConnect: (auth) => void this.finishConnect(site, auth),
      signedOut: (message) => this.signedOut(site, message),
    };
  }

  private storeAuth(site: SiteId, auth: TrackerAuth | null): void {
    const name: CredentialName = `varnel.${site}.auth`;
    if (auth) void (this.deps.keepSecret ?? keepCredential)(name, JSON.stringify(auth)).catch(() => {});
    else void (this.deps.forgetSecret ?? forgetCredential)(name).catch(() => {});
    this.update(site, { auth });
  }

  // The system browser.
  openExternal(url: string): void {
    (this.deps.openExternal ?? ((u: string) => window.open(u, "_blank", "noopener")))(url);
  }

  // Signed in and active.
  isSignedIn(site: SiteId): boolean {
    const a = this.snap.t[site].auth;
    if (!a?.token || !a.user) return false;
    if (a.expiresAt == null) return true;
    return this.now() < a.expiresAt + (a.refresh ? GRACE : 0);
  }
  isActive(site: SiteId): boolean {
    return this.snap.on && this.snap.t[site].on && this.isSignedIn(site) && this.clients.has(site);
  }
  siteName(site: SiteId): string {
    return this.client(site).name;
  }
  activeSites(): TrackerClient[] {
    return SITE_ORDER.filter((s) => this.isActive(s)).map((s) => this.client(s));
  }

  // Switches and sign-in.
  setTrackingOn(on: boolean): void {
    writeRaw("varnel.plugins.tracking", on ? "1" : "0");
    this.snap = { ...this.snap, on };
    this.publish();
    if (on) for (const c of this.activeSites()) this.scheduleSend(c.id, 1000);
  }
  setSiteOn(site: SiteId, on: boolean): void {
    writeRaw(key(site, "on"), on ? "1" : "0");
    this.update(site, { on });
    if (on) this.scheduleSend(site, 1000);
  }
  setSitePrefs(site: SiteId, prefs: Partial<SiteState["prefs"]>): void {
    const merged = { ...this.snap.t[site].prefs, ...prefs };
    writeJson(key(site, "prefs"), merged);
    this.update(site, { prefs: merged });
  }

  async startConnect(site: SiteId): Promise<void> {
    const c = this.client(site);
    if (!c.configured) {
      this.update(site, { error: `${c.name} isn't set up in this build yet.` });
      return;
    }
    this.update(site, { error: "", pending: true });
    await c.connect?.();
  }

  async connectToken(site: SiteId, token: string): Promise<void> {
    const t = token.trim();
    if (!t) throw new TrackerError("Paste your token first.", 0);
    this.update(site, { error: "" });
    const auth = await this.client(site).connectWithToken!(t);
    await this.finishConnect(site, auth);
  }

  async connectPassword(site: SiteId, login: { username: string; password: string }): Promise<void> {
    const username = login.username.trim();
    if (!username || !login.password) throw new TrackerError("Fill in both fields first.", 0);
    this.update(site, { error: "" });
    const auth = await this.client(site).connectWithPassword!({ username, password: login.password });
    await this.finishConnect(site, auth);
  }

  handleDeepLink(url: unknown): void {
    if (typeof url !== "string") return;
    for (const site of SITE_ORDER) if (this.clients.get(site)?.handleUrl(url)) return;
  }

  private async finishConnect(site: SiteId, auth: TrackerAuth): Promise<void> {
    const c = this.client(site);
    this.update(site, { auth: { ...auth, user: undefined }, error: "", pending: true });
    try {
      const user = await c.me();
      const full = { ...this.snap.t[site].auth!, user };
      this.storeAuth(site, full);
      this.update(site, { pending: false });
      this.scheduleSend(site, 2000);
      this.refreshList(site, { force: true }).catch(() => {});
    } catch (err) {
      this.storeAuth(site, null);
      this.update(site, { pending: false, error: (err instanceof Error && err.message) || `${c.name} didn't connect. Try again.` });
    }
  }

  signedOut(site: SiteId, message: string): void {
    this.storeAuth(site, null);
    writeJson(key(site, "list"), null);
    clearTimeout(this.timers.get(site));
    this.timers.delete(site);
    this.update(site, { auth: null, list: null, pending: false, error: message });
  }
  disconnect(site: SiteId): void {
    this.signedOut(site, "");
  }

  // Links.
  links(site: SiteId): Record<string, SeriesLink> {
    return readJson(key(site, "links"), {});
  }
  private setLink(site: SiteId, k: string, link: Omit<SeriesLink, "at"> | null): void {
    const all = this.links(site);
    if (link) all[k] = { ...link, at: this.now() };
    else delete all[k];
    writeJson(key(site, "links"), all);
    this.publish();
  }
  queue(site: SiteId): string[] {
    return readJson(key(site, "queue"), []);
  }
  sent(site: SiteId): Record<string, SentRecord> {
    return readJson(key(site, "sent"), {});
  }
  seriesTracking(site: SiteId, series: LibrarySeries) {
    const k = progressKey(series);
    return { link: this.links(site)[k] ?? null, sent: this.sent(site)[k] ?? null, queued: this.queue(site).includes(k) };
  }
  listItem(site: SiteId, id: number): TrackerListItem | null {
    return this.snap.t[site].list?.entries.find((e) => e.id === id) ?? null;
  }

  async resolveSeriesId(site: SiteId, series: LibrarySeries): Promise<number | null> {
    const k = progressKey(series);
    const link = this.links(site)[k];
    if (link?.how === "off") return null;
    if (link?.id != null) return link.id;
    if (link?.how === "none" && this.now() - link.at < NONE_RETRY) return null;
    const c = this.client(site);
    const other = (s: SiteId) => {
      const l = this.links(s)[k];
      return l && l.how !== "off" ? l.id : null;
    };
    const hints = { anilistId: other("anilist") ?? catalogAnilistId(series.coverImage), malId: other("mal") };
    const hinted = await c.idFromHints(hints);
    if (hinted != null) {
      this.setLink(site, k, { id: hinted, title: series.title ?? "", how: "catalog" });
      return hinted;
    }
    const titles = new Set(seriesTitles(series));
    if (!series.title || !titles.size) return null;
    const results = await c.search(series.title, { adult: true });
    const ordered = [...results.filter((m) => !m.novel), ...results.filter((m) => m.novel)];
    const hit = ordered.find((m) => m.titles.some((t) => titles.has(normalizeTitle(t))));
    this.setLink(site, k, hit ? { id: hit.id, title: hit.title, how: "search" } : { id: null, title: "", how: "none" });
    return hit?.id ?? null;
  }

  async autoMatch(site: SiteId, series: LibrarySeries): Promise<number | null> {
    if (!this.isActive(site)) return null;
    return this.resolveSeriesId(site, series).catch(() => null);
  }
  pickMatch(site: SiteId, series: LibrarySeries, media: TrackerMedia | null): void {
    const k = progressKey(series);
    if (!media) return this.setLink(site, k, { id: null, title: "", how: "off" });
    this.setLink(site, k, { id: media.id, title: media.title, how: "manual" });
    this.queueSeries(site, [k]);
  }
  clearMatch(site: SiteId, series: LibrarySeries): void {
    this.setLink(site, progressKey(series), null);
  }
  async searchSite(site: SiteId, query: string, opts: { adult: boolean }): Promise<TrackerMedia[]> {
    const q = query.trim();
    return q ? this.client(site).search(q, opts) : [];
  }

  // Every library series with its read count and link: the read ones
  // first, then by title.
  seriesRows(site: SiteId): SeriesRow[] {
    const counts = this.counts();
    const links = this.links(site);
    const rows = [...this.library].map(([k, series]) => ({ k, series, read: Math.max(series.read ?? 0, counts[k] ?? 0), link: links[k] ?? null }));
    const collator = new Intl.Collator(undefined, { sensitivity: "base", numeric: true });
    return rows.sort((a, b) => Number(b.read > 0) - Number(a.read > 0) || collator.compare(a.series.title ?? "", b.series.title ?? ""));
  }

  // Resolves the read series that have no link yet; a failure stops it.
  async matchAll(site: SiteId, onProgress?: (p: { done: number; total: number }) => void): Promise<{ matched: number; total: number }> {
    const todo = this.seriesRows(site).filter((r) => r.read > 0 && !r.link);
    let matched = 0;
    for (const [i, r] of todo.entries()) {
      onProgress?.({ done: i, total: todo.length });
      if ((await this.resolveSeriesId(site, r.series)) != null) matched++;
    }
    return { matched, total: todo.length };
  }

  // Feeding.
  setTrackedLibrary(list: readonly LibrarySeries[]): void {
    const map = new Map<string, LibrarySeries>();
    for (const s of list) {
      const k = progressKey(s);
      if (!k) continue;
      const old = map.get(k);
      if (!old || (s.chapters ?? 0) > (old.chapters ?? 0)) map.set(k, s);
    }
    this.library = map;
    this.publish();
  }

  // Built on first use: only an import reads it, and the catalog's 20,000
  // records would otherwise be indexed twice while Discover shows.
  setCatalogEntries(list: readonly CatalogEntryLike[]): void {
    this.catalogList = list;
    this.catalogBuilt = null;
  }
  get catalogIndex(): CatalogIndex {
    return (this.catalogBuilt ??= buildCatalogIndex(this.catalogList));
  }
  setCollectionsAdapter(adapter: CollectionsAdapter | null): void {
    this.collections = adapter;
  }

  // A walk over many series passes the counts and units read once.
  readCount(series: LibrarySeries, counts: Record<string, number> = this.counts()): number {
    return Math.max(series.read ?? 0, counts[progressKey(series)] ?? 0);
  }
  readCounts(): Record<string, number> {
    return this.counts();
  }
  units(): UnitStore {
    return readJson<UnitStore | null>(UNITS_KEY, null) ?? readJson<UnitStore>("varnel.anilist.units", {});
  }
  localProgress(series: LibrarySeries, counts?: Record<string, number>, units?: UnitStore): LocalProgress {
    return localProgressOf(this.readCount(series, counts), readUnits((units ?? this.units())[progressKey(series)]), !!series.volumeArchives, series.volumePlan);
  }

  recordUnitsFromRows(series: LibrarySeries, rows: readonly VolumeRow[]): void {
    const k = progressKey(series);
    if (!k || !rows.length) return;
    const all = this.units();
    const rec = unitsFromRows(rows, all[k], this.now());
    if (!rec) return;
    all[k] = rec;
    writeJson(UNITS_KEY, pruneUnits(all));
  }

  // Chapter numbers of the series folders that have no units yet; only
  // where the backend can read them.
  async learnChapterNumbers(list: readonly LibrarySeries[], onProgress?: (p: { phase: "numbers"; done: number; total: number }) => void): Promise<number> {
    const ask = this.deps.chapterNumbers;
    if (!ask) return 0;
    const known = this.units();
    const todo = list.filter((s) => s.path && !s.volumeArchives && !known[progressKey(s)]);
    const learned = await learnNumbers(todo, (s) => s.path!, ask, onProgress, this.now);
    if (learned.size) {
      const all = this.units();
      for (const [s, rec] of learned) all[progressKey(s)] = rec;
      writeJson(UNITS_KEY, pruneUnits(all));
    }
    return learned.size;
  }

  // Send queue.
  queueSeries(site: SiteId, keys: readonly string[]): void {
    if (!keys.length) return;
    const q = this.queue(site);
    for (const k of keys) if (!q.includes(k)) q.push(k);
    writeJson(key(site, "queue"), q);
    this.publish();
    this.scheduleSend(site, SEND_DELAY);
  }
  scheduleSend(site: SiteId, delay: number): void {
    if (!this.isActive(site)) return;
    clearTimeout(this.timers.get(site));
    this.timers.set(
      site,
      setTimeout(() => {
        this.timers.delete(site);
        void this.runSendQueue(site);
      }, delay),
    );
  }

  writeQueue(site: SiteId, keys: readonly string[]): void {
    writeJson(key(site, "queue"), keys);
  }
  writeSent(site: SiteId, records: Record<string, SentRecord>): void {
    writeJson(key(site, "sent"), records);
  }

  setSyncing(site: SiteId, syncing: boolean, lastSync?: SiteState["lastSync"]): void {
    this.update(site, lastSync !== undefined ? { syncing, lastSync } : { syncing });
  }

  async runSendQueue(site: SiteId): Promise<void> {
    const st = this.snap.t[site];
    if (st.syncing || !this.isActive(site) || !this.queue(site).length) return;
    const c = this.client(site);
    this.update(site, { syncing: true });
    const sent = this.sent(site);
    const done = new Set<string>();
    let count = 0;
    let lastError = "";
    let stop = false;
    const record = (err: unknown) => {
      lastError = (err instanceof Error && err.message) || `${c.name} didn't answer.`;
      const status = err instanceof TrackerError ? err.status : 0;
      if (status === 429 || status === 401) stop = true;
    };
    try {
      const collected: { k: string; id: number; local: LocalProgress }[] = [];
      for (const k of this.queue(site)) {
        const series = this.library.get(k);
        if (!series) continue;
        let id: number | null;
        try {
          id = await this.resolveSeriesId(site, series);
        } catch (err) {
          record(err);
          if (stop) break;
          continue;
        }
        if (id == null) done.add(k);
        else collected.push({ k, id, local: this.localProgress(series) });
      }
      let entries = new Map<number, { media: TrackerMedia; entry: TrackerEntry | null }>();
      if (!stop && collected.length) {
        try {
          entries = await c.getEntries([...new Set(collected.map((x) => x.id))]);
        } catch (err) {
          record(err);
        }
      }
      for (const { k, id, local } of collected) {
        if (stop) break;
        const got = entries.get(id);
        if (!got) {
          if (!lastError) done.add(k);
          continue;
        }
        const patch = progressPatch(local, got.media, got.entry, { volumes: c.fields.volumes !== false });
        if (!patch || (!got.entry && !this.snap.t[site].prefs.autoAdd)) {
          done.add(k);
          continue;
        }
        try {
          const saved = await c.save(id, patch, got.entry);
          sent[k] = { id, progress: saved.progress ?? patch.progress ?? 0, volumes: saved.volumes ?? patch.volumes ?? 0, status: saved.status ?? patch.status ?? "", at: this.now() };
          this.replaceListItem(site, got.media, { ...saved, progress: sent[k].progress, volumes: sent[k].volumes, status: (sent[k].status || "reading") as TrackerEntry["status"] });
          count++;
          done.add(k);
        } catch (err) {
          record(err);
        }
      }
    } finally {
      const rest = this.queue(site).filter((k) => !done.has(k));
      writeJson(key(site, "queue"), rest);
      writeJson(key(site, "sent"), sent);
      const stillIn = this.isSignedIn(site);
      this.update(site, { syncing: false, lastSync: { at: this.now(), sent: count, error: lastError }, ...(stillIn ? { error: lastError } : {}) });
      if (rest.some((k) => this.library.has(k)) && this.isActive(site)) this.scheduleSend(site, lastError ? 90_000 : 2000);
    }
  }

  // List cache.
  async refreshList(site: SiteId, opts: { force?: boolean } = {}): Promise<CachedList | null> {
    const st = this.snap.t[site];
    const user = st.auth?.user;
    if (!this.isSignedIn(site) || !user) return st.list;
    // A forced fetch waits for the one running (the import needs the list
    // itself); any other takes the cached list meanwhile.
    const running = this.listFetches.get(site);
    if (running) return opts.force ? running : st.list;
    if (!opts.force && st.list && st.list.userId === user.id && this.now() - st.list.at < LIST_FRESH) return st.list;
    this.update(site, { listLoading: true });
    const fetch = (async () => {
      try {
        const entries = await this.client(site).fetchList(user);
        const list = { at: this.now(), userId: user.id, entries };
        writeJson(key(site, "list"), list);
        this.update(site, { list, listLoading: false });
        return list;
      } catch (err) {
        this.update(site, { listLoading: false });
        throw err;
      }
    })();
    this.listFetches.set(site, fetch);
    const done = () => {
      if (this.listFetches.get(site) === fetch) this.listFetches.delete(site);
    };
    fetch.then(done, done);
    return fetch;
  }

  // Entries from the sheet.
  getSiteEntry(site: SiteId, id: number): Promise<{ media: TrackerMedia; entry: TrackerEntry | null }> {
    return this.client(site).getEntry(id);
  }

  async saveEntry(site: SiteId, series: LibrarySeries, media: TrackerMedia, entry: TrackerEntry | null, patch: Patch): Promise<TrackerEntry> {
    const p: Patch = { ...patch };
    const whole = (n: number) => Math.max(0, Math.trunc(Number(n) || 0));
    if (p.progress !== undefined) p.progress = whole(p.progress);
    if (p.volumes !== undefined) p.volumes = whole(p.volumes);
    if (p.score !== undefined) p.score = Math.min(100, Math.max(0, Math.round(Number(p.score) || 0)));
    if (!entry && !p.status) p.status = "reading";
    const saved = await this.client(site).save(media.id, p, entry);
    this.replaceListItem(site, media, saved);
    const sent = this.sent(site);
    sent[progressKey(series)] = { id: media.id, progress: saved.progress, volumes: saved.volumes, status: saved.status, at: this.now() };
    writeJson(key(site, "sent"), sent);
    this.publish();
    return saved;
  }

  async removeEntry(site: SiteId, series: LibrarySeries, media: TrackerMedia, entry: TrackerEntry | null): Promise<void> {
    await this.client(site).remove(media.id, entry);
    this.replaceListItem(site, media, null);
    const sent = this.sent(site);
    delete sent[progressKey(series)];
    writeJson(key(site, "sent"), sent);
    this.publish();
  }

  // The cached list (when there is one) after a save or a removal, so that
  // pills and counts show what was written.
  replaceListItem(site: SiteId, media: TrackerMedia, saved: TrackerEntry | null): void {
    const list = this.snap.t[site].list;
    if (!list) return;
    const at = list.entries.findIndex((e) => e.id === media.id);
    const entries = list.entries.filter((e) => e.id !== media.id);
    if (saved) {
      const old: TrackerListItem = list.entries[at] ?? { ...media, titles: media.titles.slice(0, 8), mediaStatus: media.status, mediaVolumes: media.volumes, lists: [], status: saved.status, progress: 0, volumes: 0, updatedAt: 0 };
      const item = { ...old, status: saved.status, progress: saved.progress, volumes: saved.volumes, updatedAt: Math.floor(this.now() / 1000) };
      entries.splice(at < 0 ? entries.length : at, 0, item);
    }
    const next = { ...list, entries };
    writeJson(key(site, "list"), next);
    this.snap = { ...this.snap, t: { ...this.snap.t, [site]: { ...this.snap.t[site], list: next } } };
  }

  // Progress events.
  private retake(): Record<string, number> {
    const before = this.snapshot;
    this.snapshot = this.counts();
    return before;
  }
  onProgressChanged = (): void => {
    if (this.queueingPaused) return;
    const before = this.retake();
    const grew = Object.keys(this.snapshot).filter((k) => this.snapshot[k] > (before[k] ?? 0));
    if (grew.length) for (const c of this.activeSites()) this.queueSeries(c.id, grew);
  };
  onProgressSynced = (): void => {
    this.retake();
  };
  async withQueueingPaused<T>(action: () => Promise<T>): Promise<T> {
    this.queueingPaused++;
    try {
      return await action();
    } finally {
      this.queueingPaused--;
      this.retake();
    }
  }

  start(): () => void {
    this.retake();
    const online = () => {
      for (const c of this.activeSites()) this.scheduleSend(c.id, 3000);
    };
    window.addEventListener("varnel:progress-changed", this.onProgressChanged);
    window.addEventListener("varnel:progress-synced", this.onProgressSynced);
    window.addEventListener("online", online);
    for (const site of SITE_ORDER) if (this.queue(site).length) this.scheduleSend(site, 8000);
    const lists = setTimeout(() => {
      for (const c of this.activeSites()) this.refreshList(c.id).catch(() => {});
    }, 5000);
    return () => {
      window.removeEventListener("varnel:progress-changed", this.onProgressChanged);
      window.removeEventListener("varnel:progress-synced", this.onProgressSynced);
      window.removeEventListener("online", online);
      clearTimeout(lists);
      for (const t of this.timers.values()) clearTimeout(t);
      this.timers.clear();
    };
  }
}
