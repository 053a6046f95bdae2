// Shikimori: REST through the shell's HTTP client, authorization-code
// sign-in with the client secret; every request says it is Varnel.
import { shellFetch } from "../platform/http";
import { malIdFromAniList } from "./anilist";
import {
  didntConnect,
  formBody,
  fromTen,
  isMoved,
  isRedirect,
  missingSeries,
  moved,
  noIdentity,
  num,
  obj,
  parseTokenAnswer,
  parseTrackerDate,
  randomString,
  readJson,
  redirectParams,
  restRequest,
  SiteClient,
  entriesInTurn,
  SharedRefresh,
  storePending,
  str,
  takePending,
  toTen,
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
  type RestOptions,
  type TrackerAuth,
  type TrackerClient,
  type TrackerEntry,
  type TrackerHost,
  type TrackerListItem,
  type TrackerMedia,
  type TrackerUser,
} from "./contract";

const NAME = "Shikimori";
const UA = "Varnel";
const status = wordMap<ReadingStatus>({ watching: "reading", planned: "planning", completed: "completed", rewatching: "rereading", on_hold: "paused", dropped: "dropped" });
const mediaStatus = wordMap<PublicationStatus>({ ongoing: "releasing", released: "finished", anons: "upcoming", discontinued: "cancelled", paused: "hiatus" });

export interface ShikimoriOptions extends ClientOptions {
  anilistApi: string;
  clientId: string;
  clientSecret: string;
  anilistFetcher?: Fetcher;
}

export class ShikimoriClient extends SiteClient implements TrackerClient {
  readonly id = "shikimori" as const;
  readonly name = NAME;
  readonly scoreStep = 10;
  readonly customLists = false;
  readonly fields = { volumes: true, dates: false };
  readonly login = "oauth" as const;
  readonly configured: boolean;
  private readonly rest: RestOptions;
  private readonly refresher: SharedRefresh;

  constructor(
    host: TrackerHost,
    private readonly o: ShikimoriOptions,
  ) {
    super(host, o, 700, shellFetch);
    this.configured = o.clientId !== "" && o.clientSecret !== "";
    this.rest = this.restOptions(NAME, (b) => (Array.isArray(b) ? str(b[0]) : str(obj(b).message)));
    this.refresher = new SharedRefresh(NAME, host, 300_000, (r) => this.tokenRequest({ client_id: o.clientId, client_secret: o.clientSecret, grant_type: "refresh_token", refresh_token: r }), this.now);
  }

  async connect(): Promise<void> {
    const state = randomString(16);
    storePending("shikimori", { state, at: this.now() }, this.storage);
    const q = new URLSearchParams({ client_id: this.o.clientId, redirect_uri: "varnel://shikimori-auth", response_type: "code", scope: "user_rates", state });
    this.host.openExternal(`${this.o.site}/oauth/authorize?${q}`);
  }

  handleUrl(url: string): boolean {
    if (!isRedirect(url, "shikimori-auth")) return false;
    const pending = takePending("shikimori", this.storage);
    const p = redirectParams(url, "query");
    const code = p.get("code");
    if (!pending || !code || p.get("state") !== pending.state) {
      this.host.failed(p.get("error_description") || didntConnect(NAME));
      return true;
    }
    this.tokenRequest({ client_id: this.o.clientId, client_secret: this.o.clientSecret, grant_type: "authorization_code", code, redirect_uri: "varnel://shikimori-auth" }).then(
      (auth) => this.host.finishConnect(auth),
      (err: unknown) => this.host.failed(err instanceof Error ? err.message : didntConnect(NAME)),
    );
    return true;
  }

  private async tokenRequest(form: Record<string, string>): Promise<TrackerAuth> {
    let res: Response;
    try {
      res = await this.fetcher(`${this.o.site}/oauth/token`, {
        method: "POST",
        headers: { "content-type": "application/x-www-form-urlencoded", accept: "application/json", "user-agent": UA },
        body: formBody(form),
      });
    } catch {
      throw unreachable(NAME);
    }
    if (isMoved(res)) throw moved(NAME, res.status);
    const body = obj(await readJson(res));
    const auth = res.ok ? parseTokenAnswer(body, 86_400, this.now()) : null;
    if (!auth) throw new TrackerError(str(body.error_description) || `${NAME} didn't sign you in.`, res.status === 400 ? 401 : res.status);
    return auth;
  }

  private async call(path: string, init: { method?: string; body?: unknown; signed: boolean | "when-signed-in" }): Promise<unknown> {
    const signed = init.signed === true || (init.signed === "when-signed-in" && !!this.host.getAuth()?.token);
    const headers: Record<string, string> = { accept: "application/json", "user-agent": UA };
    if (signed) headers.authorization = `Bearer ${await this.refresher.token()}`;
    if (init.body !== undefined) headers["content-type"] = "application/json";
    return restRequest(this.rest, `${this.o.site}${path}`, { method: init.method ?? "GET", headers, ...(init.body !== undefined ? { body: JSON.stringify(init.body) } : {}) }, signed);
  }

  absolute(path: string): string {
    if (!path || path.startsWith("http")) return path;
    return `${this.o.site}${path.startsWith("/") ? "" : "/"}${path}`;
  }

  private mediaOf(raw: unknown): TrackerMedia {
    const m = obj(raw);
    const list = (v: unknown) => (Array.isArray(v) ? v.map(str).filter(Boolean) : []);
    const english = list(m.english);
    const img = obj(m.image);
    const kind = str(m.kind);
    const id = num(m.id);
    return {
      id,
      title: english[0] || str(m.name),
      subtitle: str(m.russian),
      titles: [str(m.name), str(m.russian), ...english, ...list(m.japanese), ...list(m.synonyms)].filter(Boolean),
      cover: this.absolute(str(img.preview)),
      coverLarge: this.absolute(str(img.original) || str(img.preview)),
      status: mediaStatus.read(m.status) ?? "",
      chapters: num(m.chapters),
      volumes: num(m.volumes),
      format: kind.replace(/_/g, " ").toLowerCase(),
      novel: kind.includes("novel"),
      year: parseTrackerDate(m.aired_on)?.year ?? null,
      adult: false,
      url: str(m.url) ? this.absolute(str(m.url)) : `${this.o.site}/mangas/${id}`,
      malId: id,
    };
  }

  private entryOf(raw: unknown): TrackerEntry {
    const r = obj(raw);
    return { entryId: num(r.id), status: status.read(r.status) ?? "reading", progress: num(r.chapters), volumes: num(r.volumes), score: fromTen(r.score), startedAt: null, completedAt: null };
  }

  private userId(): number {
    return num(this.host.getAuth()?.user?.id);
  }

  private async ownEntry(id: number): Promise<TrackerEntry | null> {
    const list = await this.call(`/api/v2/user_rates?user_id=${this.userId()}&target_id=${id}&target_type=Manga`, { signed: true });
    return Array.isArray(list) && list.length ? this.entryOf(list[0]) : null;
  }

  async me(): Promise<TrackerUser> {
    const u = obj(await this.call("/api/users/whoami", { signed: true }));
    if (!u.id) throw noIdentity(NAME);
    const nick = str(u.nickname);
    return { id: num(u.id), name: nick, avatar: str(obj(u.image).x48) || str(u.avatar), url: str(u.url) ? this.absolute(str(u.url)) : `${this.o.site}/${encodeURIComponent(nick)}` };
  }

  async idFromHints(hints: Hints): Promise<number | null> {
    if (hints.malId != null) return hints.malId;
    if (hints.anilistId != null) return malIdFromAniList(this.o.anilistApi, hints.anilistId, this.o.anilistFetcher ?? ((u, i) => fetch(u, i)));
    return null;
  }

  async search(query: string): Promise<TrackerMedia[]> {
    const list = await this.call(`/api/mangas?search=${encodeURIComponent(query)}&limit=10`, { signed: "when-signed-in" });
    return (Array.isArray(list) ? list.map((m) => this.mediaOf(m)) : []).slice(0, 10);
  }

  async getMedia(id: number): Promise<TrackerMedia | null> {
    const m = await this.call(`/api/mangas/${id}`, { signed: "when-signed-in" });
    return m && obj(m).id ? this.mediaOf(m) : null;
  }

  async getEntry(id: number): Promise<MediaAndEntry> {
    const media = await this.getMedia(id);
    if (!media) throw missingSeries(NAME);
    return { media, entry: await this.ownEntry(id) };
  }

  getEntries(ids: number[]): Promise<Map<number, MediaAndEntry>> {
    return entriesInTurn(ids, (id) => this.getEntry(id));
  }

  static rate(patch: Patch): Record<string, unknown> {
    const r: Record<string, unknown> = {};
    if (patch.status) r.status = status.write(patch.status);
    if (patch.progress !== undefined) r.chapters = patch.progress;
    if (patch.volumes !== undefined) r.volumes = patch.volumes;
    if (patch.score !== undefined) r.score = toTen(patch.score);
    return r;
  }

  async save(id: number, patch: Patch, entry: TrackerEntry | null): Promise<TrackerEntry> {
    const rate = ShikimoriClient.rate(patch);
    const entryId = entry?.entryId || (await this.ownEntry(id))?.entryId;
    const body = entryId
      ? await this.call(`/api/v2/user_rates/${entryId}`, { method: "PATCH", body: { user_rate: rate }, signed: true })
      : await this.call("/api/v2/user_rates", { method: "POST", body: { user_rate: { status: "watching", ...rate, user_id: this.userId(), target_id: id, target_type: "Manga" } }, signed: true });
    return this.entryOf(body ?? {});
  }

  async remove(id: number, entry: TrackerEntry | null): Promise<void> {
    const entryId = entry?.entryId || (await this.ownEntry(id))?.entryId;
    if (entryId) await this.call(`/api/v2/user_rates/${entryId}`, { method: "DELETE", signed: true });
  }

  async fetchList(user: TrackerUser): Promise<TrackerListItem[]> {
    const out: TrackerListItem[] = [];
    for (let page = 1; page <= 49; page++) {
      const rows = await this.call(`/api/users/${user.id}/manga_rates?limit=1000&page=${page}`, { signed: true });
      const list = Array.isArray(rows) ? rows.map(obj) : [];
      for (const row of list) {
        if (!row.manga) continue;
        const media = this.mediaOf(row.manga);
        const e = this.entryOf(row);
        out.push({
          ...media,
          titles: media.titles.slice(0, 8),
          status: e.status,
          progress: e.progress,
          volumes: e.volumes,
          mediaStatus: media.status,
          mediaVolumes: media.volumes,
          updatedAt: Math.floor((Date.parse(str(row.updated_at)) || 0) / 1000),
          lists: [],
        });
      }
      if (list.length < 1000) break;
    }
    return out;
  }
}
