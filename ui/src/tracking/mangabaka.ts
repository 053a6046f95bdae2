// MangaBaka: REST v1 with a personal access token, and the series-id
// directory across sites that other clients ask.
import { shellFetch } from "../platform/http";
import {
  busy,
  formatTrackerDate,
  isMoved,
  missingSeries,
  moved,
  noIdentity,
  notSignedIn,
  num,
  numOrNull,
  obj,
  parseTrackerDate,
  SiteClient,
  entriesInTurn,
  str,
  TrackerError,
  unreachable,
  wordMap,
  type ClientOptions,
  type Fetcher,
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

const NAME = "MangaBaka";
const REFUSED = "MangaBaka didn't take that token. Check it and try again.";
const GONE = "MangaBaka didn't take your token anymore. Paste a new one to keep syncing.";
// What a retired API address answers, with a server error.
const RETIRED = /no longer serves traffic/i;

const status = wordMap<ReadingStatus>({
  reading: "reading",
  plan_to_read: "planning",
  considering: "planning",
  completed: "completed",
  rereading: "rereading",
  paused: "paused",
  dropped: "dropped",
});
const mediaStatus = wordMap<PublicationStatus>({ releasing: "releasing", completed: "finished", upcoming: "upcoming", cancelled: "cancelled", hiatus: "hiatus" });

const whole = (v: unknown) => {
  const n = Math.trunc(num(typeof v === "string" ? Number(v) : v));
  return n > 0 ? n : 0;
};

// The first series not merged into another, else the first.
function chosen(body: unknown): Record<string, unknown> | null {
  const list = obj(obj(body).data).series;
  if (!Array.isArray(list) || !list.length) return null;
  return obj(list.find((s) => obj(s).state !== "merged") ?? list[0]);
}

// Series ids across sites as MangaBaka records them (numbers, or texts such
// as MangaUpdates' base-36 ids), per window; callers of one key share the
// request, a null answer is asked again next time.
export type SourceIds = Record<string, number | string | null>;
const sourceId = (v: unknown): number | string | null => (typeof v === "number" && Number.isFinite(v) ? v : typeof v === "string" && v ? v : null);
const lookups = new Map<string, Promise<SourceIds | null>>();
export function mangabakaSources(api: string, hints: Hints, fetcher: Fetcher = shellFetch): Promise<SourceIds | null> {
  const k = hints.anilistId != null ? `anilist:${hints.anilistId}` : hints.malId != null ? `my_anime_list:${hints.malId}` : "";
  if (!k) return Promise.resolve(null);
  const known = lookups.get(k);
  if (known) return known;
  const [site, id] = k.split(":");
  const p = (async () => {
    try {
      const res = await fetcher(`${api}/v1/source/${site}/${id}`, { headers: { accept: "application/json" } });
      if (!res.ok) return null;
      const s = chosen(await res.json());
      if (!s) return null;
      return Object.fromEntries(Object.entries(obj(s.source)).map(([name, v]) => [name, sourceId(obj(v).id)]));
    } catch {
      return null;
    }
  })();
  lookups.set(k, p);
  void p.then((v) => {
    if (v == null && lookups.get(k) === p) lookups.delete(k);
  });
  return p;
}
export function forgetSourceLookups(): void {
  lookups.clear();
}

export interface MangaBakaOptions extends ClientOptions {
  api: string;
}

export class MangaBakaClient extends SiteClient implements TrackerClient {
  readonly id = "mangabaka" as const;
  readonly name = NAME;
  readonly scoreStep = 5;
  readonly customLists = false;
  readonly fields = { volumes: true, dates: true };
  readonly login = "token" as const;
  readonly configured = true;
  readonly tokenHelp: { url: string; label: string };

  constructor(
    host: TrackerHost,
    private readonly o: MangaBakaOptions,
  ) {
    super(host, o, 500, shellFetch);
    this.tokenHelp = { url: `${o.site}/settings`, label: "In your MangaBaka settings, create a personal access token that can read and write your library, then paste it here." };
  }

  // `trying`: the token being checked while connecting.
  private request(path: string, init: { method?: string; body?: unknown; signed: boolean; trying?: string }): Promise<unknown> {
    return this.pacer.run(async () => {
      const token = init.trying ?? (init.signed ? this.host.getAuth()?.token : undefined);
      if (init.signed && !token) throw notSignedIn(NAME);
      const headers: Record<string, string> = { accept: "application/json" };
      if (token) headers["x-api-key"] = token;
      if (init.body !== undefined) headers["content-type"] = "application/json";
      let res: Response;
      try {
        res = await this.fetcher(`${this.o.api}/v1${path}`, { method: init.method ?? "GET", headers, ...(init.body !== undefined ? { body: JSON.stringify(init.body) } : {}) });
      } catch {
        throw unreachable(NAME);
      }
      if (isMoved(res)) throw moved(NAME, res.status);
      if (res.status === 429) {
        const after = Number(res.headers.get("retry-after"));
        this.pacer.pause(res.headers.get("retry-after") && Number.isFinite(after) ? after : 60);
        throw busy(NAME);
      }
      if (res.status === 401 || res.status === 403) {
        if (init.trying) throw new TrackerError(REFUSED, 401);
        if (init.signed && token) this.host.signedOut(GONE);
        throw notSignedIn(NAME);
      }
      if (res.status === 404) return null;
      if (res.status === 204) return {};
      const text = await res.text().catch(() => "");
      let body: unknown;
      try {
        body = JSON.parse(text);
      } catch {
        body = undefined;
      }
      if (!res.ok && RETIRED.test(text)) throw moved(NAME, res.status);
      if (!res.ok || body === undefined) throw new TrackerError(str(obj(body).message) || `${NAME} answered ${res.status}.`, res.status);
      return body;
    });
  }

  private mediaOf(raw: unknown): TrackerMedia {
    const m = obj(raw);
    const id = num(m.id);
    const title = str(m.title) || str(m.romanized_title) || str(m.native_title) || `#${id}`;
    const secondary = Object.values(obj(m.secondary_titles)).flatMap((list) => (Array.isArray(list) ? list.map((t) => str(obj(t).title)) : []));
    const cover = obj(m.cover);
    const x150 = obj(cover.x150);
    const x250 = obj(cover.x250);
    const type = str(m.type);
    const source = obj(m.source);
    return {
      id,
      title,
      subtitle: str(m.romanized_title) && str(m.romanized_title) !== title ? str(m.romanized_title) : "",
      titles: [str(m.title), str(m.romanized_title), str(m.native_title), ...secondary].filter(Boolean),
      cover: str(x150.x2) || str(x150.x1),
      coverLarge: str(x250.x2) || str(x250.x1) || str(x150.x1),
      status: mediaStatus.read(m.status) ?? "",
      chapters: whole(m.total_chapters),
      volumes: whole(m.final_volume),
      format: type.toLowerCase(),
      novel: type.includes("novel"),
      year: numOrNull(m.year),
      adult: m.content_rating === "erotica" || m.content_rating === "pornographic",
      url: str(m.canonical_url) || `${this.o.site}/${id}`,
      anilistId: numOrNull(obj(source.anilist).id),
      malId: numOrNull(obj(source.my_anime_list).id),
    };
  }

  private entryOf(raw: unknown): TrackerEntry | null {
    const e = obj(raw);
    if (!str(e.state)) return null;
    return {
      status: status.read(e.state) ?? "reading",
      progress: whole(e.progress_chapter),
      volumes: whole(e.progress_volume),
      score: num(e.rating),
      startedAt: parseTrackerDate(e.start_date),
      completedAt: parseTrackerDate(e.finish_date),
    };
  }

  async connectWithToken(token: string): Promise<TrackerAuth> {
    const body = obj(await this.request("/my/profile", { signed: true, trying: token }));
    if (!body.data) throw noIdentity(NAME);
    const auth = { token, expiresAt: null };
    this.host.finishConnect(auth);
    return auth;
  }

  async me(): Promise<TrackerUser> {
    const d = obj(obj(await this.request("/my/profile", { signed: true })).data);
    if (!Object.keys(d).length) throw noIdentity(NAME);
    const handle = str(d.preferred_username);
    return {
      id: num(d.id),
      name: str(d.nickname) || handle || "you",
      avatar: str(d.picture) || str(d.avatar),
      url: handle ? `${this.o.site}/u/${encodeURIComponent(handle)}` : this.o.site,
      ratingSteps: num(d.rating_steps) || 1,
    };
  }

  async idFromHints(hints: Hints): Promise<number | null> {
    const tries: [string, number | null][] = [
      ["anilist", hints.anilistId],
      ["my_anime_list", hints.malId],
    ];
    for (const [site, id] of tries) {
      if (id == null) continue;
      try {
        const s = chosen(await this.request(`/source/${site}/${id}`, { signed: false }));
        if (s) return numOrNull(s.merged_with) ?? numOrNull(s.id);
      } catch {
        return null;
      }
    }
    return null;
  }

  async search(query: string, opts: { adult: boolean }): Promise<TrackerMedia[]> {
    const list = obj(await this.request(`/series/search?q=${encodeURIComponent(query)}&limit=10`, { signed: false })).data;
    return (Array.isArray(list) ? list : [])
      .filter((s) => obj(s).state !== "merged")
      .map((s) => this.mediaOf(s))
      .filter((m) => opts.adult || !m.adult)
      .slice(0, 10);
  }

  async getMedia(id: number): Promise<TrackerMedia | null> {
    const d = obj(await this.request(`/series/${id}`, { signed: false })).data;
    return d ? this.mediaOf(d) : null;
  }

  async getEntry(id: number): Promise<MediaAndEntry> {
    const media = await this.getMedia(id);
    if (!media) throw missingSeries(NAME);
    const lib = await this.request(`/my/library/${id}`, { signed: true });
    return { media, entry: this.entryOf(obj(lib).data) };
  }

  getEntries(ids: number[]): Promise<Map<number, MediaAndEntry>> {
    return entriesInTurn(ids, (id) => this.getEntry(id));
  }

  async save(id: number, patch: Patch, entry: TrackerEntry | null): Promise<TrackerEntry> {
    const body: Record<string, unknown> = {};
    if (patch.status) body.state = patch.status === "planning" ? "plan_to_read" : patch.status;
    if (patch.progress !== undefined) body.progress_chapter = patch.progress || null;
    if (patch.volumes !== undefined) body.progress_volume = patch.volumes || null;
    if (patch.score !== undefined) body.rating = patch.score || null;
    if ("startedAt" in patch) body.start_date = formatTrackerDate(patch.startedAt) || null;
    if ("completedAt" in patch) body.finish_date = formatTrackerDate(patch.completedAt) || null;
    let answer: unknown = null;
    if (entry) answer = await this.request(`/my/library/${id}`, { method: "PATCH", body, signed: true });
    if (!entry || answer === null) answer = await this.request(`/my/library/${id}`, { method: "POST", body: { state: "reading", ...body }, signed: true });
    const saved = this.entryOf(obj(answer).data);
    if (saved) return saved;
    const base: TrackerEntry = entry ?? { status: "reading", progress: 0, volumes: 0, score: 0, startedAt: null, completedAt: null };
    return { ...base, ...patch } as TrackerEntry;
  }

  async remove(id: number): Promise<void> {
    await this.request(`/my/library/${id}`, { method: "DELETE", signed: true });
  }

  async fetchList(): Promise<TrackerListItem[]> {
    const out: TrackerListItem[] = [];
    for (let page = 1; page <= 199; page++) {
      const body = obj(await this.request(`/my/library?page=${page}&limit=100`, { signed: true }));
      if (!Array.isArray(body.data)) throw new TrackerError("MangaBaka didn't send your library.", 0);
      for (const raw of body.data.map(obj)) {
        const series = raw.Series ?? raw.series;
        const id = num(raw.series_id) || num(obj(series).id);
        if (!id) continue;
        const media = series ? this.mediaOf({ id, ...obj(series) }) : { ...this.mediaOf({ id }), titles: [], url: `${this.o.site}/${id}` };
        const e = this.entryOf(raw);
        out.push({
          ...media,
          titles: media.titles.slice(0, 8),
          status: e?.status ?? "reading",
          progress: e?.progress ?? 0,
          volumes: e?.volumes ?? 0,
          mediaStatus: media.status,
          mediaVolumes: media.volumes,
          updatedAt: Math.floor((Date.parse(str(raw.updated_at)) || 0) / 1000),
          lists: [],
        });
      }
      if (!obj(body.pagination).next) break;
    }
    return out;
  }
}

