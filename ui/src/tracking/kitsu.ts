// Kitsu: JSON:API under /api/edge, e-mail and password exchanged at its
// OAuth token endpoint; ratings on a 2-20 scale.
import { shellFetch } from "../platform/http";
import {
  formBody,
  isMoved,
  missingSeries,
  moved,
  noIdentity,
  num,
  obj,
  parseTokenAnswer,
  parseTrackerDate,
  formatTrackerDate,
  readJson,
  restRequest,
  SiteClient,
  SharedRefresh,
  str,
  TrackerError,
  unreachable,
  wordMap,
  type ClientOptions,
  type Hints,
  type MediaAndEntry,
  type Patch,
  type PublicationStatus,
  type ReadingStatus,
  type RestOptions,
  type TrackerAuth,
  type TrackerClient,
  type TrackerEntry,
  type TrackerHost,
  type TrackerListItem,
  type TrackerMedia,
  type TrackerUser,
} from "./contract";
import { mangabakaSources } from "./mangabaka";

const NAME = "Kitsu";
const JSONAPI = "application/vnd.api+json";
const status = wordMap<ReadingStatus>({ current: "reading", planned: "planning", completed: "completed", on_hold: "paused", dropped: "dropped" });
const mediaStatus = wordMap<PublicationStatus>({ current: "releasing", finished: "finished", tba: "upcoming", unreleased: "upcoming", upcoming: "upcoming" });

// 0-100 to Kitsu's 2-20 and back; 0 clears the rating.
export const toTwenty = (score: number): number | null => (score > 0 ? Math.min(20, Math.max(2, Math.floor(score / 5 + 0.5))) : null);
export const fromTwenty = (v: unknown): number => num(v) * 5;

export interface KitsuOptions extends ClientOptions {
  api: string;
  mangabakaApi: string;
  clientId: string;
  clientSecret: string;
}

type Resource = { id: string; type: string; attributes: Record<string, unknown>; relationships: Record<string, unknown> };
const resource = (v: unknown): Resource => {
  const r = obj(v);
  return { id: str(r.id) || String(num(r.id)), type: str(r.type), attributes: obj(r.attributes), relationships: obj(r.relationships) };
};

export class KitsuClient extends SiteClient implements TrackerClient {
  readonly id = "kitsu" as const;
  readonly name = NAME;
  readonly scoreStep = 5;
  readonly customLists = false;
  readonly fields = { volumes: false, dates: true };
  readonly login = "password" as const;
  readonly configured: boolean;
  readonly loginFields = [
    { key: "username" as const, label: "Email", type: "email" as const },
    { key: "password" as const, label: "Password", type: "password" as const },
  ];
  readonly loginNote = "Kitsu signs in with your email and password. Varnel sends them only to Kitsu and keeps just the sign-in it gets back, not your password.";
  private readonly rest: RestOptions;
  private readonly refresher: SharedRefresh;

  constructor(
    host: TrackerHost,
    private readonly o: KitsuOptions,
  ) {
    super(host, o, 400, shellFetch);
    this.configured = /^[0-9a-f]{64}$/.test(o.clientId) && /^[0-9a-f]{64}$/.test(o.clientSecret);
    this.rest = this.restOptions(
      NAME,
      (b) => {
        const e = obj(Array.isArray(obj(b).errors) ? (obj(b).errors as unknown[])[0] : null);
        return str(e.detail) || str(e.title);
      },
      { ...host, signedOut: () => host.signedOut("Your Kitsu sign-in expired. Sign in again to keep syncing.") },
    );
    this.refresher = new SharedRefresh(NAME, this.rest.host, 24 * 3600_000, (r) => this.token({ grant_type: "refresh_token", refresh_token: r }), this.now);
  }

  private async token(fields: Record<string, string>): Promise<TrackerAuth> {
    let res: Response;
    try {
      res = await this.fetcher(`${this.o.api}/api/oauth/token`, {
        method: "POST",
        headers: { accept: "application/json", "content-type": "application/x-www-form-urlencoded" },
        body: formBody({ client_id: this.o.clientId, client_secret: this.o.clientSecret, ...fields }),
      });
    } catch {
      throw unreachable(NAME);
    }
    if (isMoved(res)) throw moved(NAME, res.status);
    const body = obj(await readJson(res));
    const auth = res.ok ? parseTokenAnswer(body, 2_592_000, this.now()) : null;
    if (!auth) {
      const message = body.error === "invalid_grant" ? "Kitsu didn't take that email and password." : str(body.error_description) || `${NAME} answered ${res.status}.`;
      throw new TrackerError(message, res.status === 400 ? 401 : res.status);
    }
    return auth;
  }

  async connectWithPassword(login: { username: string; password: string }): Promise<TrackerAuth> {
    const auth = await this.token({ grant_type: "password", username: login.username, password: login.password });
    this.host.finishConnect(auth);
    return auth;
  }

  private async call(path: string, init: { method?: string; body?: unknown; signed: boolean | "when-signed-in" }): Promise<unknown> {
    const signed = init.signed === true || (init.signed === "when-signed-in" && !!this.host.getAuth()?.token);
    const headers: Record<string, string> = { accept: JSONAPI };
    if (signed) headers.authorization = `Bearer ${await this.refresher.token()}`;
    if (init.body !== undefined) headers["content-type"] = JSONAPI;
    return restRequest(this.rest, `${this.o.api}/api/edge${path}`, { method: init.method ?? "GET", headers, ...(init.body !== undefined ? { body: JSON.stringify(init.body) } : {}) }, signed);
  }

  private userId(): string {
    return String(this.host.getAuth()?.user?.id ?? "");
  }

  private mediaOf(raw: unknown): TrackerMedia {
    const r = resource(raw);
    const a = r.attributes;
    const t = obj(a.titles);
    const title = str(t.en) || str(t.en_us) || str(a.canonicalTitle) || str(t.en_jp);
    const poster = obj(a.posterImage);
    const sub = str(a.subtype);
    const id = Number(r.id);
    return {
      id,
      title,
      subtitle: str(t.en_jp) && str(t.en_jp) !== title ? str(t.en_jp) : "",
      titles: [str(a.canonicalTitle), ...Object.values(t).map(str), ...(Array.isArray(a.abbreviatedTitles) ? a.abbreviatedTitles.map(str) : [])].filter(Boolean),
      cover: str(poster.small) || str(poster.tiny),
      coverLarge: str(poster.medium) || str(poster.large) || str(poster.small),
      status: mediaStatus.read(a.status) ?? "",
      chapters: num(a.chapterCount),
      volumes: num(a.volumeCount),
      format: sub.toLowerCase(),
      novel: sub === "novel",
      year: parseTrackerDate(a.startDate)?.year ?? null,
      adult: a.ageRating === "R18",
      url: `${this.o.site}/manga/${str(a.slug) || id}`,
    };
  }

  private entryOf(raw: unknown): TrackerEntry {
    const r = resource(raw);
    const a = r.attributes;
    return {
      entryId: Number(r.id),
      status: a.reconsuming === true ? "rereading" : (status.read(a.status) ?? "reading"),
      progress: num(a.progress),
      volumes: 0,
      score: fromTwenty(a.ratingTwenty),
      startedAt: parseTrackerDate(a.startedAt),
      completedAt: parseTrackerDate(a.finishedAt),
    };
  }

  async me(): Promise<TrackerUser> {
    const list = obj(await this.call("/users?filter[self]=true&fields[users]=name,slug,avatar", { signed: true })).data;
    if (!Array.isArray(list) || !list.length) throw noIdentity(NAME);
    const u = resource(list[0]);
    const avatar = obj(u.attributes.avatar);
    return { id: Number(u.id), name: str(u.attributes.name) || "you", avatar: str(avatar.small) || str(avatar.tiny), url: `${this.o.site}/users/${str(u.attributes.slug) || u.id}` };
  }

  async idFromHints(hints: Hints): Promise<number | null> {
    const known = (await mangabakaSources(this.o.mangabakaApi, hints, this.fetcher))?.kitsu;
    if (known != null && Number(known) > 0) return Number(known);
    const [site, id] = hints.anilistId != null ? ["anilist/manga", hints.anilistId] : hints.malId != null ? ["myanimelist/manga", hints.malId] : ["", null];
    if (id == null) return null;
    try {
      const body = obj(await this.call(`/mappings?filter[externalSite]=${site}&filter[externalId]=${id}&include=item`, { signed: false }));
      const manga = (Array.isArray(body.included) ? body.included.map(resource) : []).find((r) => r.type === "manga");
      return manga ? Number(manga.id) : null;
    } catch {
      return null;
    }
  }

  async search(query: string, opts: { adult: boolean }): Promise<TrackerMedia[]> {
    const list = obj(await this.call(`/manga?filter[text]=${encodeURIComponent(query)}&page[limit]=10`, { signed: "when-signed-in" })).data;
    return (Array.isArray(list) ? list.map((m) => this.mediaOf(m)) : []).filter((m) => opts.adult || !m.adult);
  }

  async getMedia(id: number): Promise<TrackerMedia | null> {
    const d = obj(await this.call(`/manga/${id}`, { signed: "when-signed-in" })).data;
    return d ? this.mediaOf(d) : null;
  }

  private async ownEntry(id: number): Promise<TrackerEntry | null> {
    const list = obj(await this.call(`/library-entries?filter[userId]=${this.userId()}&filter[mangaId]=${id}&filter[kind]=manga`, { signed: true })).data;
    return Array.isArray(list) && list.length ? this.entryOf(list[0]) : null;
  }

  async getEntry(id: number): Promise<MediaAndEntry> {
    const media = await this.getMedia(id);
    if (!media) throw missingSeries(NAME);
    return { media, entry: await this.ownEntry(id) };
  }

  async getEntries(ids: number[]): Promise<Map<number, MediaAndEntry>> {
    const out = new Map<number, MediaAndEntry>();
    for (let i = 0; i < ids.length; i += 20) {
      const group = ids.slice(i, i + 20);
      const body = obj(await this.call(`/library-entries?filter[userId]=${this.userId()}&filter[mangaId]=${group.join(",")}&filter[kind]=manga&include=manga&page[limit]=20`, { signed: true }));
      const included = new Map((Array.isArray(body.included) ? body.included.map(resource) : []).filter((r) => r.type === "manga").map((r) => [r.id, r]));
      for (const raw of Array.isArray(body.data) ? body.data : []) {
        const mangaId = str(obj(obj(resource(raw).relationships.manga).data).id);
        const m = included.get(mangaId);
        if (m) out.set(Number(mangaId), { media: this.mediaOf(m), entry: this.entryOf(raw) });
      }
      const missing = group.filter((id) => !out.has(id));
      if (missing.length) {
        const rest = obj(await this.call(`/manga?filter[id]=${missing.join(",")}&page[limit]=20`, { signed: true })).data;
        for (const m of Array.isArray(rest) ? rest : []) {
          const media = this.mediaOf(m);
          out.set(media.id, { media, entry: null });
        }
      }
    }
    return out;
  }

  // The attributes of a patch; volumes are never sent.
  static attributes(patch: Patch): Record<string, unknown> {
    const a: Record<string, unknown> = {};
    if (patch.status) {
      a.status = patch.status === "rereading" ? "current" : status.write(patch.status);
      a.reconsuming = patch.status === "rereading";
    }
    if (patch.progress !== undefined) a.progress = patch.progress;
    if (patch.score !== undefined) a.ratingTwenty = toTwenty(patch.score);
    const stamp = (d: Patch["startedAt"]) => (d ? `${formatTrackerDate(d)}T00:00:00.000Z` : null);
    if ("startedAt" in patch) a.startedAt = stamp(patch.startedAt);
    if ("completedAt" in patch) a.finishedAt = stamp(patch.completedAt);
    return a;
  }

  async save(id: number, patch: Patch, entry: TrackerEntry | null): Promise<TrackerEntry> {
    const attributes = KitsuClient.attributes(patch);
    const entryId = entry?.entryId ?? (await this.ownEntry(id))?.entryId;
    const body = entryId
      ? await this.call(`/library-entries/${entryId}`, { method: "PATCH", body: { data: { type: "libraryEntries", id: String(entryId), attributes } }, signed: true })
      : await this.call("/library-entries", {
          method: "POST",
          body: {
            data: {
              type: "libraryEntries",
              attributes: { status: "current", ...attributes },
              relationships: { user: { data: { type: "users", id: this.userId() } }, media: { data: { type: "manga", id: String(id) } } },
            },
          },
          signed: true,
        });
    const d = obj(body).data;
    if (!d) throw new TrackerError(`${NAME} answered 404.`, 404);
    return this.entryOf(d);
  }

  async remove(id: number, entry: TrackerEntry | null): Promise<void> {
    const entryId = entry?.entryId ?? (await this.ownEntry(id))?.entryId;
    if (entryId) await this.call(`/library-entries/${entryId}`, { method: "DELETE", signed: true });
  }

  async fetchList(): Promise<TrackerListItem[]> {
    const out: TrackerListItem[] = [];
    for (let offset = 0; offset < 20_000; offset += 500) {
      const body = obj(await this.call(`/library-entries?filter[userId]=${this.userId()}&filter[kind]=manga&include=manga&page[limit]=500&page[offset]=${offset}`, { signed: true }));
      const included = new Map((Array.isArray(body.included) ? body.included.map(resource) : []).filter((r) => r.type === "manga").map((r) => [r.id, r]));
      for (const raw of Array.isArray(body.data) ? body.data : []) {
        const m = included.get(str(obj(obj(resource(raw).relationships.manga).data).id));
        if (!m) continue;
        const media = this.mediaOf(m);
        const e = this.entryOf(raw);
        out.push({
          ...media,
          titles: media.titles.slice(0, 8),
          status: e.status,
          progress: e.progress,
          volumes: 0,
          mediaStatus: media.status,
          mediaVolumes: media.volumes,
          updatedAt: Math.floor((Date.parse(str(resource(raw).attributes.updatedAt)) || 0) / 1000),
          lists: [],
        });
      }
      if (!obj(body.links).next) break;
    }
    return out;
  }
}
