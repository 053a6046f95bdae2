// What every tracking-site client shares: the common vocabulary, dates,
// the per-site request pacer, answer handling, token refresh and the
// browser sign-in guard.

export type SiteId = "anilist" | "mal" | "mangabaka" | "kitsu" | "mangaupdates" | "shikimori";
export const SITE_ORDER: readonly SiteId[] = ["anilist", "mal", "mangabaka", "kitsu", "mangaupdates", "shikimori"];

export type ReadingStatus = "reading" | "planning" | "completed" | "rereading" | "paused" | "dropped";

// How each reading status is named in the interface.
export const STATUS_LABELS: Record<ReadingStatus, string> = {
  reading: "Reading",
  planning: "Plan to read",
  completed: "Completed",
  rereading: "Rereading",
  paused: "Paused",
  dropped: "Dropped",
};
export type PublicationStatus = "releasing" | "finished" | "upcoming" | "cancelled" | "hiatus" | "";

export interface TrackerDate {
  year: number;
  month: number | null;
  day: number | null;
}

export interface TrackerMedia {
  id: number;
  title: string;
  subtitle: string;
  titles: string[];
  cover: string;
  coverLarge: string;
  status: PublicationStatus;
  chapters: number;
  volumes: number;
  format: string;
  novel: boolean;
  year: number | null;
  adult: boolean;
  url: string;
  anilistId?: number | null;
  malId?: number | null;
}

export interface TrackerEntry {
  entryId?: number;
  status: ReadingStatus;
  progress: number;
  volumes: number;
  score: number;
  startedAt: TrackerDate | null;
  completedAt: TrackerDate | null;
}

export type Patch = Partial<Pick<TrackerEntry, "status" | "progress" | "volumes" | "score" | "startedAt" | "completedAt">>;

export interface TrackerListItem extends Omit<TrackerMedia, "status"> {
  status: ReadingStatus;
  progress: number;
  volumes: number;
  mediaStatus: PublicationStatus;
  mediaVolumes: number;
  updatedAt: number;
  lists: string[];
  latest?: number;
}

export interface TrackerUser {
  id: number;
  name: string;
  avatar: string;
  url: string;
  ratingSteps?: number;
}

export interface TrackerAuth {
  token: string;
  refresh?: string;
  expiresAt: number | null;
  uid?: number;
  user?: TrackerUser;
}

export class TrackerError extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
    this.name = "TrackerError";
  }
}

export interface TrackerHost {
  getAuth(): TrackerAuth | null;
  setAuth(auth: TrackerAuth): void;
  openExternal(url: string): void;
  failed(message: string): void;
  finishConnect(auth: TrackerAuth): void;
  signedOut(message: string): void;
}

export interface Hints {
  anilistId: number | null;
  malId: number | null;
}

export interface MediaAndEntry {
  media: TrackerMedia;
  entry: TrackerEntry | null;
}

export interface LoginField {
  key: "username" | "password";
  label: string;
  type: "text" | "email" | "password";
}

export interface TrackerClient {
  readonly id: SiteId;
  readonly name: string;
  readonly site: string;
  readonly scoreStep: number;
  readonly customLists: boolean;
  readonly fields: { volumes: boolean; dates: boolean };
  readonly login: "oauth" | "token" | "password";
  readonly configured: boolean;
  readonly loginFields?: LoginField[];
  readonly loginNote?: string;
  readonly tokenHelp?: { url: string; label: string };
  readonly pacer: RequestPacer;
  connect?(): Promise<void>;
  handleUrl(url: string): boolean;
  connectWithToken?(token: string): Promise<TrackerAuth>;
  connectWithPassword?(login: { username: string; password: string }): Promise<TrackerAuth>;
  me(): Promise<TrackerUser>;
  idFromHints(hints: Hints): Promise<number | null>;
  search(query: string, opts: { adult: boolean }): Promise<TrackerMedia[]>;
  getMedia(id: number): Promise<TrackerMedia | null>;
  getEntry(id: number): Promise<MediaAndEntry>;
  getEntries(ids: number[]): Promise<Map<number, MediaAndEntry>>;
  save(id: number, patch: Patch, entry: TrackerEntry | null): Promise<TrackerEntry>;
  remove(id: number, entry: TrackerEntry | null): Promise<void>;
  fetchList(user: TrackerUser): Promise<TrackerListItem[]>;
}

// Dates: "YYYY", "YYYY-MM" or "YYYY-MM-DD" at the start of a text.
export function parseTrackerDate(text: unknown): TrackerDate | null {
  if (typeof text !== "string") return null;
  const m = /^(\d{4})(?:-(\d{2})(?:-(\d{2}))?)?/.exec(text);
  if (!m) return null;
  return { year: Number(m[1]), month: m[2] ? Number(m[2]) : null, day: m[3] ? Number(m[3]) : null };
}

export function formatTrackerDate(d: Partial<TrackerDate> | null | undefined): string {
  if (!d || d.year == null) return "";
  const two = (n: number | null | undefined) => String(n ?? 1).padStart(2, "0");
  return `${String(d.year).padStart(4, "0")}-${two(d.month)}-${two(d.day)}`;
}

// 0-100 to a 0-10 scale, halves upward, and back.
export const toTen = (score: number) => Math.floor(score / 10 + 0.5);
export const fromTen = (score: unknown) => (typeof score === "number" && Number.isFinite(score) ? score * 10 : 0);

export function randomString(bytes: number): string {
  const buf = new Uint8Array(bytes);
  crypto.getRandomValues(buf);
  let bin = "";
  for (const b of buf) bin += String.fromCharCode(b);
  return btoa(bin).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

export type Clock = () => number;
export type Sleep = (ms: number) => Promise<void>;
const realSleep: Sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// One site's requests, one at a time in order, each starting no earlier
// than the spacing after the previous start and no earlier than a pause.
export class RequestPacer {
  private lastStart = -Infinity;
  private pausedUntil = 0;
  private tail: Promise<unknown> = Promise.resolve();

  constructor(
    readonly spacing: number,
    private readonly now: Clock = Date.now,
    private readonly sleep: Sleep = realSleep,
  ) {}

  pause(seconds: number): void {
    this.pausedUntil = this.now() + seconds * 1000;
  }

  get pauseDeadline(): number {
    return this.pausedUntil;
  }

  run<T>(task: () => Promise<T>): Promise<T> {
    const turn = this.tail.then(async () => {
      for (;;) {
        const at = Math.max(this.lastStart + this.spacing, this.pausedUntil);
        const wait = at - this.now();
        if (wait <= 0) break;
        await this.sleep(wait);
      }
      this.lastStart = this.now();
      return task();
    });
    this.tail = turn.catch(() => undefined);
    return turn;
  }
}

export interface SiteText {
  name: string;
}

export const unreachable = (name: string) => new TrackerError(`Can't reach ${name}. Check your connection.`, 0);
export const busy = (name: string) => new TrackerError(`${name} is busy. Varnel will try again in a minute.`, 429);
export const notSignedIn = (name: string) => new TrackerError(`Not signed in to ${name}.`, 401);
export const expiredText = (name: string) => `Your ${name} sign-in expired. Connect again to keep syncing.`;
export const didntConnect = (name: string) => `${name} didn't connect. Try again.`;
export const missingSeries = (name: string) => new TrackerError(`${name} doesn't have that series anymore.`, 0);
export const noIdentity = (name: string) => new TrackerError(`${name} didn't say who you are.`, 0);
export const moved = (name: string, status: number) => new TrackerError(`${name} moved to a new address. Update Varnel to keep syncing.`, status);

// A redirect that came back unfollowed: the shell's client follows none off
// its allow list and never sends a request with a body on as a GET, so the
// site has left the address this build knows.
export function isMoved(res: Response): boolean {
  return [301, 302, 303, 307, 308].includes(res.status);
}

export type Fetcher = (url: string, init?: RequestInit) => Promise<Response>;

export async function readJson(res: Response): Promise<unknown> {
  const text = await res.text().catch(() => "");
  if (!text) return {};
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return {};
  }
}

export interface RestOptions {
  name: string;
  pacer: RequestPacer;
  fetcher: Fetcher;
  host: TrackerHost;
  // The pause after a 429, in seconds.
  busyPause: (res: Response) => number;
  errorText: (body: unknown) => string;
}

// One REST request judged in the shared order: unreachable, moved, 429,
// 401, 404 → null, 204/non-JSON → {}, other failure with the site's text.
export async function restRequest(o: RestOptions, url: string, init: RequestInit, signed: boolean): Promise<unknown> {
  return o.pacer.run(async () => {
    let res: Response;
    try {
      res = await o.fetcher(url, init);
    } catch {
      throw unreachable(o.name);
    }
    if (isMoved(res)) throw moved(o.name, res.status);
    if (res.status === 429) {
      o.pacer.pause(o.busyPause(res));
      throw busy(o.name);
    }
    if (res.status === 401) {
      if (signed) o.host.signedOut(expiredText(o.name));
      throw notSignedIn(o.name);
    }
    if (res.status === 404) return null;
    if (res.status === 204) return {};
    const body = await readJson(res);
    if (!res.ok) throw new TrackerError(o.errorText(body) || `${o.name} answered ${res.status}.`, res.status);
    return body;
  });
}

// What a client is made with besides its host: the site's address and, for
// tests, a fetch, a clock, a pacer and a local storage.
export interface ClientOptions {
  site: string;
  fetcher?: Fetcher;
  now?: Clock;
  pacer?: RequestPacer;
  storage?: Storage;
}

// The set-up every client shares: the host name it shows, its transport
// (the given fetch, else the site's), its clock, its pacer at the site's
// spacing and where pending browser sign-ins live.
export abstract class SiteClient {
  readonly site: string;
  readonly pacer: RequestPacer;
  protected readonly fetcher: Fetcher;
  protected readonly now: Clock;
  protected readonly storage: Storage;

  constructor(
    protected readonly host: TrackerHost,
    options: ClientOptions,
    spacing: number,
    transport: Fetcher,
  ) {
    this.site = new URL(options.site).host;
    this.fetcher = options.fetcher ?? transport;
    this.now = options.now ?? Date.now;
    this.pacer = options.pacer ?? new RequestPacer(spacing, this.now);
    this.storage = options.storage ?? localStorage;
  }

  // Only the browser sign-in sites take redirects.
  handleUrl(_url: string): boolean {
    return false;
  }

  // The shared answer handling with this site's name, a 60 s pause after 429
  // and the site's error text.
  protected restOptions(name: string, errorText: (body: unknown) => string, host: TrackerHost = this.host): RestOptions {
    return { name, pacer: this.pacer, fetcher: this.fetcher, host, busyPause: () => 60, errorText };
  }
}

// getEntry for each id, one after another: a 429 or 401 fails the whole
// call, any other failure leaves that id out.
export async function entriesInTurn(ids: readonly number[], getEntry: (id: number) => Promise<MediaAndEntry>): Promise<Map<number, MediaAndEntry>> {
  const out = new Map<number, MediaAndEntry>();
  for (const id of ids) {
    try {
      out.set(id, await getEntry(id));
    } catch (err) {
      if (err instanceof TrackerError && (err.status === 429 || err.status === 401)) throw err;
    }
  }
  return out;
}

export const obj = (v: unknown): Record<string, unknown> => (v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {});
export const str = (v: unknown): string => (typeof v === "string" ? v : "");
export const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
export const numOrNull = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

export function parseTokenAnswer(body: unknown, defaultLifetimeSeconds: number, now: number): TrackerAuth | null {
  const b = obj(body);
  const token = str(b.access_token);
  if (!token) return null;
  const life = typeof b.expires_in === "number" && Number.isFinite(b.expires_in) ? b.expires_in : defaultLifetimeSeconds;
  const out: TrackerAuth = { token, expiresAt: now + life * 1000 };
  const refresh = str(b.refresh_token);
  if (refresh) out.refresh = refresh;
  return out;
}

// The token a signed request uses, refreshed first when less than the
// margin is left; all requests that need a refresh share one.
export class SharedRefresh {
  private running: Promise<TrackerAuth> | null = null;

  constructor(
    private readonly name: string,
    private readonly host: TrackerHost,
    private readonly marginMs: number,
    private readonly refresh: (refreshToken: string) => Promise<TrackerAuth>,
    private readonly now: Clock = Date.now,
  ) {}

  async token(): Promise<string> {
    const auth = this.host.getAuth();
    if (!auth?.token) throw notSignedIn(this.name);
    if (!auth.refresh || auth.expiresAt == null || auth.expiresAt - this.now() >= this.marginMs) return auth.token;
    if (!this.running) {
      const refreshToken = auth.refresh;
      this.running = this.refresh(refreshToken)
        .then(
          (fresh) => {
            const merged: TrackerAuth = { ...(this.host.getAuth() ?? auth), token: fresh.token, refresh: fresh.refresh ?? refreshToken, expiresAt: fresh.expiresAt };
            this.host.setAuth(merged);
            return merged;
          },
          (err: unknown) => {
            const status = err instanceof TrackerError ? err.status : 0;
            if (status === 400 || status === 401) this.host.signedOut(expiredText(this.name));
            throw err;
          },
        )
        .finally(() => {
          this.running = null;
        });
    }
    return (await this.running).token;
  }
}

// Browser sign-in: the pending record and the callback's parameters.
export interface Pending {
  state: string;
  at: number;
  verifier?: string;
}

export const pendingKey = (site: SiteId) => `varnel.${site}.pending`;

export function storePending(site: SiteId, pending: Pending, storage: Storage = localStorage): void {
  storage.setItem(pendingKey(site), JSON.stringify(pending));
}

// Reads and removes the pending record.
export function takePending(site: SiteId, storage: Storage = localStorage): Pending | null {
  const raw = storage.getItem(pendingKey(site));
  storage.removeItem(pendingKey(site));
  if (!raw) return null;
  try {
    const p = obj(JSON.parse(raw));
    return typeof p.state === "string" ? { state: p.state, at: num(p.at), ...(typeof p.verifier === "string" ? { verifier: p.verifier } : {}) } : null;
  } catch {
    return null;
  }
}

// Whether the address is the redirect "varnel://<site>-auth".
export function isRedirect(url: string, name: string): boolean {
  const m = /^varnel:\/\/([^/?#]+)/i.exec(url);
  return !!m && m[1].toLowerCase() === name;
}

export function redirectParams(url: string, part: "query" | "fragment-or-query"): URLSearchParams {
  const hash = url.indexOf("#");
  const q = url.indexOf("?");
  if (part === "fragment-or-query" && hash >= 0) return new URLSearchParams(url.slice(hash + 1));
  if (q < 0) return new URLSearchParams();
  return new URLSearchParams(url.slice(q + 1, hash > q ? hash : undefined));
}

export function formBody(fields: Record<string, string>): string {
  return new URLSearchParams(fields).toString();
}

export const STATUS_WORDS: readonly ReadingStatus[] = ["reading", "planning", "completed", "rereading", "paused", "dropped"];

export function wordMap<T extends string>(table: Record<string, T>) {
  const reverse = new Map<T, string>();
  for (const [site, common] of Object.entries(table)) if (!reverse.has(common)) reverse.set(common, site);
  return { read: (w: unknown) => table[str(w)], write: (c: T) => reverse.get(c) ?? "" };
}
