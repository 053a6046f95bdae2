// MangaUpdates: REST v1, user name and password exchanged for a session
// token; reading lists by number.
import { shellFetch } from "../platform/http";
import {
  busy,
  isMoved,
  missingSeries,
  moved,
  noIdentity,
  notSignedIn,
  num,
  numOrNull,
  obj,
  readJson,
  SiteClient,
  entriesInTurn,
  str,
  TrackerError,
  unreachable,
  type ClientOptions,
  type Hints,
  type MediaAndEntry,
  type Patch,
  type PublicationStatus,
  type ReadingStatus,
  type TrackerAuth,
  type TrackerClient,
  type TrackerEntry,
  type TrackerHost,
  type TrackerListItem,
  type TrackerMedia,
  type TrackerUser,
} from "./contract";
import { mangabakaSources } from "./mangabaka";

const NAME = "MangaUpdates";
const LISTS: Record<number, ReadingStatus> = { 0: "reading", 1: "planning", 2: "completed", 3: "dropped", 4: "paused" };
const LIST_OF: Record<ReadingStatus, number> = { reading: 0, rereading: 0, planning: 1, completed: 2, dropped: 3, paused: 4 };

// MangaBaka's "manga_updates" id: long digit strings are decimal, others base 36.
export function mangaUpdatesId(v: unknown): number | null {
  const text = typeof v === "number" ? String(v) : str(v);
  if (!text) return null;
  const n = /^\d+$/.test(text) && text.length > 8 ? Number(text) : parseInt(text, 36);
  return Number.isFinite(n) && n > 0 ? n : null;
}

export function publicationOf(text: string, completed: boolean): PublicationStatus {
  const t = text.toLowerCase();
  if (completed || t.includes("complete")) return "finished";
  if (t.includes("hiatus")) return "hiatus";
  if (t.includes("cancel") || t.includes("discontinu")) return "cancelled";
  if (t.includes("ongoing")) return "releasing";
  return "";
}

export const toRating = (score: number) => Math.min(10, Math.max(1, Math.floor(score / 10 + 0.5)));

export interface MangaUpdatesOptions extends ClientOptions {
  api: string;
  mangabakaApi: string;
}

export class MangaUpdatesClient extends SiteClient implements TrackerClient {
  readonly id = "mangaupdates" as const;
  readonly name = NAME;
  readonly scoreStep = 10;
  readonly customLists = false;
  readonly fields = { volumes: true, dates: false };
  readonly login = "password" as const;
  readonly configured = true;
  readonly loginFields = [
    { key: "username" as const, label: "Username", type: "text" as const },
    { key: "password" as const, label: "Password", type: "password" as const },
  ];
  readonly loginNote = "MangaUpdates signs in with your username and password. Varnel sends them only to MangaUpdates and keeps just the session it gets back, not your password.";

  constructor(
    host: TrackerHost,
    private readonly o: MangaUpdatesOptions,
  ) {
    super(host, o, 600, shellFetch);
  }

  // `write`: a list write or delete, where 404 is a failure.
  private request(path: string, init: { method?: string; body?: unknown; signed: boolean; write?: boolean }): Promise<unknown> {
    return this.pacer.run(async () => {
      const token = init.signed ? this.host.getAuth()?.token : undefined;
      if (init.signed && !token) throw notSignedIn(NAME);
      const headers: Record<string, string> = { accept: "application/json" };
      if (token) headers.authorization = `Bearer ${token}`;
      if (init.body !== undefined) headers["content-type"] = "application/json";
      let res: Response;
      try {
        res = await this.fetcher(`${this.o.api}/v1${path}`, { method: init.method ?? "GET", headers, ...(init.body !== undefined ? { body: JSON.stringify(init.body) } : {}) });
      } catch {
        throw unreachable(NAME);
      }
      if (isMoved(res)) throw moved(NAME, res.status);
      if (res.status === 429) {
        this.pacer.pause(60);
        throw busy(NAME);
      }
      if (res.status === 401) {
        if (token) this.host.signedOut("Your MangaUpdates sign-in expired. Sign in again to keep syncing.");
        throw notSignedIn(NAME);
      }
      if (res.status === 404 && !init.write) return null;
      const body = obj(await readJson(res));
      if (!res.ok || body.status === "exception") throw new TrackerError(str(body.reason) || `${NAME} answered ${res.status}.`, res.status);
      return body;
    });
  }

  private mediaOf(raw: unknown): TrackerMedia {
    const m = obj(raw);
    const id = num(m.series_id);
    const statusText = str(m.status);
    const status = publicationOf(statusText, m.completed === true);
    const finished = status === "finished";
    const image = obj(obj(m.image).url);
    const type = str(m.type);
    const vols = /(\d+)\s+volumes?\b/i.exec(statusText);
    const genres = Array.isArray(m.genres) ? m.genres.map((g) => str(obj(g).genre)) : [];
    return {
      id,
      title: str(m.title),
      subtitle: "",
      titles: [str(m.title), ...(Array.isArray(m.associated) ? m.associated.map((a) => str(obj(a).title)) : [])].filter(Boolean),
      cover: str(image.thumb) || str(image.original),
      coverLarge: str(image.original) || str(image.thumb),
      status,
      chapters: finished ? num(m.latest_chapter) : 0,
      volumes: finished && vols ? Number(vols[1]) : 0,
      format: type.toLowerCase(),
      novel: type.toLowerCase().includes("novel"),
      year: numOrNull(typeof m.year === "string" ? Number(m.year) : m.year),
      adult: genres.includes("Adult") || genres.includes("Hentai"),
      url: str(m.url) || `${this.o.site}/series/${id.toString(36)}`,
    };
  }

  async connectWithPassword(login: { username: string; password: string }): Promise<TrackerAuth> {
    const refused = "MangaUpdates didn't take that username and password.";
    const body = await this.pacer.run(async () => {
      let res: Response;
      try {
        res = await this.fetcher(`${this.o.api}/v1/account/login`, {
          method: "PUT",
          headers: { accept: "application/json", "content-type": "application/json" },
          body: JSON.stringify({ username: login.username, password: login.password }),
        });
      } catch {
        throw unreachable(NAME);
      }
      if (isMoved(res)) throw moved(NAME, res.status);
      const b = obj(await readJson(res));
      if (!res.ok || b.status !== "success" || !str(obj(b.context).session_token)) throw new TrackerError(str(b.reason) || refused, 401);
      return b;
    });
    const ctx = obj(body.context);
    const auth: TrackerAuth = { token: str(ctx.session_token), expiresAt: null, uid: num(ctx.uid) };
    this.host.finishConnect(auth);
    return auth;
  }

  async me(): Promise<TrackerUser> {
    const uid = this.host.getAuth()?.uid;
    const u = obj(await this.request(uid ? `/members/${uid}` : "/account/profile", { signed: true }));
    if (!str(u.username)) throw noIdentity(NAME);
    return { id: num(u.user_id) || num(uid), name: str(u.username), avatar: str(obj(u.avatar).url), url: str(u.url) || this.o.site };
  }

  async idFromHints(hints: Hints): Promise<number | null> {
    const sources = await mangabakaSources(this.o.mangabakaApi, hints, this.fetcher);
    return mangaUpdatesId(sources?.manga_updates);
  }

  async search(query: string, opts: { adult: boolean }): Promise<TrackerMedia[]> {
    const body = obj(await this.request("/series/search", { method: "POST", body: { search: query, perpage: 15 }, signed: false }));
    const list = Array.isArray(body.results) ? body.results.map((r) => this.mediaOf(obj(r).record)) : [];
    return list.filter((m) => m.format !== "doujinshi" && (opts.adult || !m.adult)).slice(0, 10);
  }

  async getMedia(id: number): Promise<TrackerMedia | null> {
    const body = await this.request(`/series/${id}`, { signed: false });
    return body && obj(body).series_id ? this.mediaOf(body) : null;
  }

  private async entryOf(id: number): Promise<TrackerEntry | null> {
    const rec = await this.request(`/lists/series/${id}`, { signed: true });
    if (!rec) return null;
    const r = obj(rec);
    let rating = 0;
    try {
      rating = num(obj(await this.request(`/series/${id}/rating`, { signed: true })).rating);
    } catch {
      rating = 0;
    }
    const st = obj(r.status);
    return { status: LISTS[num(r.list_id)] ?? "reading", progress: num(st.chapter), volumes: num(st.volume), score: Math.round(rating * 10), startedAt: null, completedAt: null };
  }

  async getEntry(id: number): Promise<MediaAndEntry> {
    const media = await this.getMedia(id);
    if (!media) throw missingSeries(NAME);
    return { media, entry: await this.entryOf(id) };
  }

  getEntries(ids: number[]): Promise<Map<number, MediaAndEntry>> {
    return entriesInTurn(ids, (id) => this.getEntry(id));
  }

  async save(id: number, patch: Patch, entry: TrackerEntry | null): Promise<TrackerEntry> {
    const status = patch.status ?? entry?.status ?? "reading";
    const record = {
      series: { id },
      list_id: LIST_OF[status] ?? 0,
      status: { chapter: patch.progress ?? entry?.progress ?? 0, volume: patch.volumes ?? entry?.volumes ?? 0 },
    };
    if (patch.status !== undefined || patch.progress !== undefined || patch.volumes !== undefined || !entry) {
      await this.request(entry ? "/lists/series/update" : "/lists/series", { method: "POST", body: [record], signed: true, write: true });
    }
    if (patch.score !== undefined) {
      if (patch.score > 0) await this.request(`/series/${id}/rating`, { method: "PUT", body: { rating: toRating(patch.score) }, signed: true });
      else await this.request(`/series/${id}/rating`, { method: "DELETE", signed: true });
    }
    return { status, progress: record.status.chapter, volumes: record.status.volume, score: patch.score ?? entry?.score ?? 0, startedAt: null, completedAt: null };
  }

  async remove(id: number): Promise<void> {
    await this.request("/lists/series/delete", { method: "POST", body: [id], signed: true, write: true });
  }

  async fetchList(): Promise<TrackerListItem[]> {
    const out: TrackerListItem[] = [];
    for (const listId of [0, 1, 2, 3, 4]) {
      for (let page = 1; page <= 99; page++) {
        const body = obj(await this.request(`/lists/${listId}/search`, { method: "POST", body: { page, perpage: 100 }, signed: true }));
        const results = Array.isArray(body.results) ? body.results.map(obj) : [];
        for (const r of results) {
          const rec = obj(r.record);
          const s = obj(rec.series);
          const id = num(s.id);
          if (!id) continue;
          const st = obj(rec.status);
          out.push({
            id,
            title: str(s.title),
            subtitle: "",
            titles: str(s.title) ? [str(s.title)] : [],
            cover: "",
            coverLarge: "",
            status: LISTS[listId],
            chapters: 0,
            volumes: num(st.volume),
            format: "",
            novel: false,
            year: null,
            adult: false,
            url: str(s.url),
            progress: num(st.chapter),
            mediaStatus: "",
            mediaVolumes: 0,
            updatedAt: num(obj(rec.time_added).timestamp),
            lists: [],
            latest: num(obj(obj(r.metadata).series).latest_chapter),
          });
        }
        if (results.length < 100) break;
      }
    }
    return out;
  }
}
