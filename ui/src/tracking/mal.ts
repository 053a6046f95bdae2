// MyAnimeList: REST v2 through the shell's HTTP client, authorization-code
// sign-in with PKCE, method "plain": the site takes no other.
import { shellFetch } from "../platform/http";
import { malIdFromAniList } from "./anilist";
import {
  didntConnect,
  formatTrackerDate,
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

const NAME = "MyAnimeList";
const DEFAULT_LIFETIME = 2_592_000;
const REFRESH_MARGIN = 24 * 3600 * 1000;
const MEDIA_FIELDS = "alternative_titles,media_type,status,num_chapters,num_volumes,start_date,main_picture,nsfw";
const LIST_FIELDS = "start_date,finish_date,score,num_chapters_read,num_volumes_read,is_rereading,status,updated_at";

const status = wordMap<ReadingStatus>({
  reading: "reading",
  plan_to_read: "planning",
  completed: "completed",
  on_hold: "paused",
  dropped: "dropped",
});
const mediaStatus = wordMap<PublicationStatus>({
  currently_publishing: "releasing",
  finished: "finished",
  not_yet_published: "upcoming",
  discontinued: "cancelled",
  on_hiatus: "hiatus",
});

export interface MalOptions extends ClientOptions {
  api: string;
  anilistApi: string;
  clientId: string;
  anilistFetcher?: Fetcher;
}

function mediaOf(raw: unknown, site: string): TrackerMedia {
  const m = obj(raw);
  const alt = obj(m.alternative_titles);
  const title = str(m.title);
  const en = str(alt.en);
  const pic = obj(m.main_picture);
  const type = str(m.media_type);
  const id = num(m.id);
  return {
    id,
    title: en || title,
    subtitle: en && en !== title ? title : "",
    titles: [title, en, str(alt.ja), ...(Array.isArray(alt.synonyms) ? alt.synonyms.map(str) : [])].filter(Boolean),
    cover: str(pic.medium),
    coverLarge: str(pic.large) || str(pic.medium),
    status: mediaStatus.read(m.status) ?? "",
    chapters: num(m.num_chapters),
    volumes: num(m.num_volumes),
    format: type.replace(/_/g, " ").toLowerCase(),
    novel: type.includes("novel"),
    year: parseTrackerDate(m.start_date)?.year ?? null,
    adult: m.nsfw === "black",
    url: `${site}/manga/${id}`,
    malId: id,
  };
}

export function malEntryOf(raw: unknown): TrackerEntry | null {
  if (!raw || typeof raw !== "object") return null;
  const s = obj(raw);
  return {
    status: s.is_rereading === true ? "rereading" : (status.read(s.status) ?? "reading"),
    progress: num(s.num_chapters_read),
    volumes: num(s.num_volumes_read),
    score: fromTen(s.score),
    startedAt: parseTrackerDate(s.start_date),
    completedAt: parseTrackerDate(s.finish_date),
  };
}

// The save form: only what the patch holds, all as text.
export function malSaveForm(patch: Patch): Record<string, string> {
  const f: Record<string, string> = {};
  if (patch.status) {
    f.status = patch.status === "rereading" ? "completed" : status.write(patch.status);
    f.is_rereading = patch.status === "rereading" ? "true" : "false";
  }
  if (patch.progress != null) f.num_chapters_read = String(patch.progress);
  if (patch.volumes != null) f.num_volumes_read = String(patch.volumes);
  if (patch.score != null) f.score = String(toTen(patch.score));
  if ("startedAt" in patch) f.start_date = formatTrackerDate(patch.startedAt);
  if ("completedAt" in patch) f.finish_date = formatTrackerDate(patch.completedAt);
  return f;
}

export class MalClient extends SiteClient implements TrackerClient {
  readonly id = "mal" as const;
  readonly name = NAME;
  readonly scoreStep = 10;
  readonly customLists = false;
  readonly fields = { volumes: true, dates: true };
  readonly login = "oauth" as const;
  readonly configured: boolean;
  private readonly rest: RestOptions;
  private readonly refresher: SharedRefresh;

  constructor(
    host: TrackerHost,
    private readonly o: MalOptions,
  ) {
    super(host, o, 1000, shellFetch);
    this.configured = o.clientId !== "";
    this.rest = this.restOptions(NAME, (b) => str(obj(b).message) || str(obj(b).error));
    this.refresher = new SharedRefresh(NAME, host, REFRESH_MARGIN, (r) => this.tokenRequest({ client_id: o.clientId, grant_type: "refresh_token", refresh_token: r }), this.now);
  }

  async connect(): Promise<void> {
    const verifier = randomString(64);
    const state = randomString(16);
    storePending("mal", { state, verifier, at: this.now() }, this.storage);
    const q = new URLSearchParams({
      response_type: "code",
      client_id: this.o.clientId,
      code_challenge: verifier,
      code_challenge_method: "plain",
      state,
      redirect_uri: "varnel://mal-auth",
    });
    this.host.openExternal(`${this.o.site}/v1/oauth2/authorize?${q}`);
  }

  handleUrl(url: string): boolean {
    if (!isRedirect(url, "mal-auth")) return false;
    const pending = takePending("mal", this.storage);
    const p = redirectParams(url, "query");
    const code = p.get("code");
    if (!pending?.verifier || !code || p.get("state") !== pending.state) {
      this.host.failed(p.get("message") || p.get("error_description") || didntConnect(NAME));
      return true;
    }
    this.tokenRequest({ client_id: this.o.clientId, grant_type: "authorization_code", code, code_verifier: pending.verifier, redirect_uri: "varnel://mal-auth" }).then(
      (auth) => this.host.finishConnect(auth),
      (err: unknown) => this.host.failed(err instanceof Error ? err.message : didntConnect(NAME)),
    );
    return true;
  }

  private async tokenRequest(form: Record<string, string>): Promise<TrackerAuth> {
    let res: Response;
    try {
      res = await this.fetcher(`${this.o.site}/v1/oauth2/token`, {
        method: "POST",
        headers: { "content-type": "application/x-www-form-urlencoded", accept: "application/json" },
        body: formBody(form),
      });
    } catch {
      throw unreachable(NAME);
    }
    if (isMoved(res)) throw moved(NAME, res.status);
    const body = obj(await readJson(res));
    const auth = res.ok ? parseTokenAnswer(body, DEFAULT_LIFETIME, this.now()) : null;
    if (!auth) throw new TrackerError(str(body.message) || str(body.hint) || `${NAME} didn't sign you in.`, res.ok ? 0 : res.status);
    return auth;
  }

  private async get(path: string, signedOnly: boolean | "when-signed-in"): Promise<unknown> {
    const signed = signedOnly === true || (signedOnly === "when-signed-in" && !!this.host.getAuth()?.token);
    const headers: Record<string, string> = { accept: "application/json" };
    if (signed) headers.authorization = `Bearer ${await this.refresher.token()}`;
    else headers["X-MAL-CLIENT-ID"] = this.o.clientId;
    const url = path.startsWith("http") ? path : `${this.o.api}/v2${path}`;
    return restRequest(this.rest, url, { headers }, signed);
  }

  private async write(method: string, path: string, form?: Record<string, string>): Promise<unknown> {
    const headers: Record<string, string> = { accept: "application/json", authorization: `Bearer ${await this.refresher.token()}` };
    if (form) headers["content-type"] = "application/x-www-form-urlencoded";
    return restRequest(this.rest, `${this.o.api}/v2${path}`, { method, headers, ...(form ? { body: formBody(form) } : {}) }, true);
  }

  async me(): Promise<TrackerUser> {
    const u = obj(await this.get("/users/@me?fields=picture", true));
    const name = str(u.name);
    if (!name) throw noIdentity(NAME);
    return { id: num(u.id), name, avatar: str(u.picture), url: `${this.o.site}/profile/${encodeURIComponent(name)}` };
  }

  async idFromHints(hints: Hints): Promise<number | null> {
    if (hints.malId != null) return hints.malId;
    if (hints.anilistId != null) return malIdFromAniList(this.o.anilistApi, hints.anilistId, this.o.anilistFetcher ?? ((u, i) => fetch(u, i)));
    return null;
  }

  async search(query: string, opts: { adult: boolean }): Promise<TrackerMedia[]> {
    const q = query.length < 3 ? query.padEnd(3, " ") : query.slice(0, 64);
    const body = obj(await this.get(`/manga?q=${encodeURIComponent(q)}&limit=10&fields=${MEDIA_FIELDS}${opts.adult ? "&nsfw=true" : ""}`, "when-signed-in"));
    const list = Array.isArray(body.data) ? body.data.map((d) => mediaOf(obj(d).node, this.o.site)) : [];
    return list.filter((m) => opts.adult || !m.adult).slice(0, 10);
  }

  async getMedia(id: number): Promise<TrackerMedia | null> {
    const body = await this.get(`/manga/${id}?fields=${MEDIA_FIELDS}`, "when-signed-in");
    return body ? mediaOf(body, this.o.site) : null;
  }

  async getEntry(id: number): Promise<MediaAndEntry> {
    const found = await this.entryOrNull(id);
    if (!found) throw missingSeries(NAME);
    return found;
  }

  private async entryOrNull(id: number): Promise<MediaAndEntry | null> {
    const body = await this.get(`/manga/${id}?fields=${MEDIA_FIELDS},my_list_status{${LIST_FIELDS}}`, true);
    if (!body) return null;
    return { media: mediaOf(body, this.o.site), entry: malEntryOf(obj(body).my_list_status) };
  }

  async getEntries(ids: number[]): Promise<Map<number, MediaAndEntry>> {
    const out = new Map<number, MediaAndEntry>();
    for (const id of ids) {
      const found = await this.entryOrNull(id);
      if (found) out.set(id, found);
    }
    return out;
  }

  async save(id: number, patch: Patch): Promise<TrackerEntry> {
    const body = await this.write("PATCH", `/manga/${id}/my_list_status`, malSaveForm(patch));
    const entry = malEntryOf(body ?? {});
    if (!entry) throw new TrackerError(`${NAME} answered 404.`, 404);
    return entry;
  }

  async remove(id: number): Promise<void> {
    await this.write("DELETE", `/manga/${id}/my_list_status`);
  }

  async fetchList(): Promise<TrackerListItem[]> {
    const out: TrackerListItem[] = [];
    let next: string = `/users/@me/mangalist?fields=list_status{${LIST_FIELDS}},${MEDIA_FIELDS}&limit=1000&nsfw=true`;
    for (let page = 0; page < 40 && next; page++) {
      const body = obj(await this.get(next, true));
      for (const row of Array.isArray(body.data) ? body.data.map(obj) : []) {
        const media = mediaOf(row.node, this.o.site);
        const e = malEntryOf(row.list_status ?? {})!;
        out.push({
          ...media,
          titles: media.titles.slice(0, 8),
          status: e.status,
          progress: e.progress,
          volumes: e.volumes,
          mediaStatus: media.status,
          mediaVolumes: media.volumes,
          updatedAt: Math.floor((Date.parse(str(obj(row.list_status).updated_at)) || 0) / 1000),
          lists: [],
        });
      }
      const link = str(obj(body.paging).next);
      next = link.startsWith(this.o.api) ? link : "";
    }
    return out;
  }
}


