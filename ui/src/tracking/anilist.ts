// AniList: GraphQL through the page's own fetch, implicit-grant sign-in.
import {
  busy,
  didntConnect,
  expiredText,
  missingSeries,
  noIdentity,
  notSignedIn,
  num,
  numOrNull,
  obj,
  randomString,
  redirectParams,
  isRedirect,
  SiteClient,
  storePending,
  str,
  takePending,
  TrackerError,
  unreachable,
  wordMap,
  type ClientOptions,
  type Fetcher,
  type MediaAndEntry,
  type Patch,
  type PublicationStatus,
  type ReadingStatus,
  type TrackerClient,
  type TrackerDate,
  type TrackerEntry,
  type TrackerHost,
  type TrackerListItem,
  type TrackerMedia,
  type TrackerUser,
} from "./contract";

const NAME = "AniList";
const YEAR_MS = 365 * 24 * 3600 * 1000;
const MEDIA = "id title{romaji english native} synonyms format status chapters volumes isAdult startDate{year} coverImage{medium large} siteUrl";
const ENTRY = "id status progress progressVolumes score(format:POINT_100) startedAt{year month day} completedAt{year month day}";

export const anilistStatus = wordMap<ReadingStatus>({
  CURRENT: "reading",
  PLANNING: "planning",
  COMPLETED: "completed",
  REPEATING: "rereading",
  PAUSED: "paused",
  DROPPED: "dropped",
});
const mediaStatus = wordMap<PublicationStatus>({
  RELEASING: "releasing",
  FINISHED: "finished",
  NOT_YET_RELEASED: "upcoming",
  CANCELLED: "cancelled",
  HIATUS: "hiatus",
});

export interface AniListOptions extends ClientOptions {
  api: string;
  clientId: string;
}

function mediaOf(raw: unknown): TrackerMedia {
  const m = obj(raw);
  const t = obj(m.title);
  const romaji = str(t.romaji);
  const english = str(t.english);
  const native = str(t.native);
  const title = english || romaji || native;
  const cover = obj(m.coverImage);
  const format = str(m.format);
  const id = num(m.id);
  return {
    id,
    title,
    subtitle: romaji && romaji !== title ? romaji : "",
    titles: [romaji, english, native, ...(Array.isArray(m.synonyms) ? m.synonyms.map(str) : [])].filter(Boolean),
    cover: str(cover.medium),
    coverLarge: str(cover.large) || str(cover.medium),
    status: mediaStatus.read(m.status) ?? "",
    chapters: num(m.chapters),
    volumes: num(m.volumes),
    format: format.replace("_", " ").toLowerCase(),
    novel: format === "NOVEL",
    year: numOrNull(obj(m.startDate).year),
    adult: m.isAdult === true,
    url: str(m.siteUrl),
    anilistId: id,
  };
}

function dateOf(raw: unknown): TrackerDate | null {
  const d = obj(raw);
  const year = numOrNull(d.year);
  return year == null ? null : { year, month: numOrNull(d.month), day: numOrNull(d.day) };
}

function entryOf(raw: unknown): TrackerEntry | null {
  if (!raw || typeof raw !== "object") return null;
  const e = obj(raw);
  return {
    entryId: num(e.id),
    status: anilistStatus.read(e.status) ?? "reading",
    progress: num(e.progress),
    volumes: num(e.progressVolumes),
    score: num(e.score),
    startedAt: dateOf(e.startedAt),
    completedAt: dateOf(e.completedAt),
  };
}

const fuzzy = (d: TrackerDate | null) => (d ? { year: d.year, month: d.month, day: d.day } : { year: null, month: null, day: null });

// The save mutation: only the patch's variables, declared and passed in
// one fixed order.
export function saveDocument(id: number, patch: Patch): { query: string; variables: Record<string, unknown> } {
  const vars: [string, string, unknown][] = [
    ["mediaId", "Int", id],
    ["status", "MediaListStatus", patch.status ? anilistStatus.write(patch.status) : undefined],
    ["progress", "Int", patch.progress],
    ["progressVolumes", "Int", patch.volumes],
    ["scoreRaw", "Int", patch.score],
    ["startedAt", "FuzzyDateInput", "startedAt" in patch ? fuzzy(patch.startedAt ?? null) : undefined],
    ["completedAt", "FuzzyDateInput", "completedAt" in patch ? fuzzy(patch.completedAt ?? null) : undefined],
  ];
  const kept = vars.filter(([, , v]) => v !== undefined && v !== null);
  const declarations = kept.map(([n, t]) => `$${n}:${t}`).join(",");
  const args = kept.map(([n]) => `${n}:$${n}`).join(",");
  return {
    query: `mutation(${declarations}){SaveMediaListEntry(${args}){${ENTRY}}}`,
    variables: Object.fromEntries(kept.map(([n, , v]) => [n, v])),
  };
}

function authError(e: Record<string, unknown>): boolean {
  const msg = str(e.message).toLowerCase();
  return e.status === 401 || msg.includes("invalid token") || msg.includes("unauthorized");
}

export class AniListClient extends SiteClient implements TrackerClient {
  readonly id = "anilist" as const;
  readonly name = NAME;
  readonly scoreStep = 5;
  readonly customLists = true;
  readonly fields = { volumes: true, dates: true };
  readonly login = "oauth" as const;
  readonly configured: boolean;

  // AniList goes through the page's own fetch.
  constructor(
    host: TrackerHost,
    private readonly o: AniListOptions,
  ) {
    super(host, o, 800, (u, i) => fetch(u, i));
    this.configured = /^\d+$/.test(o.clientId);
  }

  async connect(): Promise<void> {
    const state = randomString(16);
    storePending("anilist", { state, at: this.now() }, this.storage);
    const q = new URLSearchParams({ client_id: this.o.clientId, response_type: "token", state });
    this.host.openExternal(`${this.o.site}/api/v2/oauth/authorize?${q}`);
  }

  handleUrl(url: string): boolean {
    if (!isRedirect(url, "anilist-auth")) return false;
    const pending = takePending("anilist", this.storage);
    const p = redirectParams(url, "fragment-or-query");
    const token = p.get("access_token");
    if (!pending || p.get("state") !== pending.state || !token) {
      this.host.failed(p.get("error_description") || didntConnect(NAME));
      return true;
    }
    const life = Number(p.get("expires_in"));
    const expiresAt = this.now() + (p.get("expires_in") && Number.isFinite(life) ? life * 1000 : YEAR_MS);
    this.host.finishConnect({ token, expiresAt });
    return true;
  }

  // One GraphQL request; `signed` adds the user's token when there is one.
  async gql(query: string, variables: Record<string, unknown>, signed: boolean): Promise<Record<string, unknown>> {
    return this.pacer.run(async () => {
      const token = signed ? this.host.getAuth()?.token : undefined;
      const headers: Record<string, string> = { "content-type": "application/json", accept: "application/json" };
      if (token) headers.authorization = `Bearer ${token}`;
      let res: Response;
      try {
        res = await this.fetcher(this.o.api, { method: "POST", headers, body: JSON.stringify({ query, variables }) });
      } catch {
        throw unreachable(NAME);
      }
      if (res.status === 429) {
        const after = Number(res.headers.get("retry-after"));
        this.pacer.pause(res.headers.get("retry-after") && Number.isFinite(after) ? after : 60);
        throw busy(NAME);
      }
      let body: Record<string, unknown> = {};
      try {
        body = obj(await res.json());
      } catch {
        body = {};
      }
      const errors = Array.isArray(body.errors) ? body.errors.map(obj) : [];
      if (res.status === 401 || errors.some(authError)) {
        if (token) this.host.signedOut(expiredText(NAME));
        throw notSignedIn(NAME);
      }
      if (!res.ok || errors.length) throw new TrackerError(str(errors[0]?.message) || `${NAME} answered ${res.status}.`, res.ok ? 0 : res.status);
      return obj(body.data);
    });
  }

  private requireToken(): void {
    if (!this.host.getAuth()?.token) throw notSignedIn(NAME);
  }

  async me(): Promise<TrackerUser> {
    this.requireToken();
    const data = await this.gql("query{Viewer{id name avatar{medium} siteUrl}}", {}, true);
    if (!data.Viewer) throw noIdentity(NAME);
    const v = obj(data.Viewer);
    return { id: num(v.id), name: str(v.name), avatar: str(obj(v.avatar).medium), url: str(v.siteUrl) };
  }

  async idFromHints(hints: { anilistId: number | null }): Promise<number | null> {
    return hints.anilistId ?? null;
  }

  async search(query: string, opts: { adult: boolean }): Promise<TrackerMedia[]> {
    const variables: Record<string, unknown> = { q: query };
    if (!opts.adult) variables.adult = false;
    const data = await this.gql(`query($q:String,$adult:Boolean){Page(perPage:10){media(search:$q,type:MANGA,isAdult:$adult,sort:SEARCH_MATCH){${MEDIA}}}}`, variables, false);
    const list = obj(data.Page).media;
    return (Array.isArray(list) ? list.map(mediaOf) : []).slice(0, 10);
  }

  async getMedia(id: number): Promise<TrackerMedia | null> {
    let data: Record<string, unknown>;
    try {
      data = await this.gql(`query($id:Int){Media(id:$id,type:MANGA){${MEDIA}}}`, { id }, false);
    } catch (err) {
      // A missing series is a 404 with the error "Not Found.".
      if (err instanceof TrackerError && err.status === 404) return null;
      throw err;
    }
    return data.Media ? mediaOf(data.Media) : null;
  }

  async getEntry(id: number): Promise<MediaAndEntry> {
    this.requireToken();
    let data: Record<string, unknown>;
    try {
      data = await this.gql(`query($id:Int){Media(id:$id,type:MANGA){${MEDIA} mediaListEntry{${ENTRY}}}}`, { id }, true);
    } catch (err) {
      if (err instanceof TrackerError && err.status === 404) throw missingSeries(NAME);
      throw err;
    }
    if (!data.Media) throw missingSeries(NAME);
    return { media: mediaOf(data.Media), entry: entryOf(obj(data.Media).mediaListEntry) };
  }

  async getEntries(ids: number[]): Promise<Map<number, MediaAndEntry>> {
    this.requireToken();
    const out = new Map<number, MediaAndEntry>();
    for (let i = 0; i < ids.length; i += 50) {
      const data = await this.gql(`query($ids:[Int]){Page(perPage:50){media(id_in:$ids,type:MANGA){${MEDIA} mediaListEntry{${ENTRY}}}}}`, { ids: ids.slice(i, i + 50) }, true);
      const list = obj(data.Page).media;
      for (const m of Array.isArray(list) ? list : []) out.set(num(obj(m).id), { media: mediaOf(m), entry: entryOf(obj(m).mediaListEntry) });
    }
    return out;
  }

  async save(id: number, patch: Patch): Promise<TrackerEntry> {
    this.requireToken();
    const { query, variables } = saveDocument(id, patch);
    const data = await this.gql(query, variables, true);
    const entry = entryOf(data.SaveMediaListEntry);
    if (!entry) throw new TrackerError(`${NAME} answered 200.`, 0);
    return entry;
  }

  async remove(_id: number, entry: TrackerEntry | null): Promise<void> {
    this.requireToken();
    if (!entry?.entryId) return;
    await this.gql("mutation($id:Int){DeleteMediaListEntry(id:$id){deleted}}", { id: entry.entryId }, true);
  }

  async fetchList(user: TrackerUser): Promise<TrackerListItem[]> {
    this.requireToken();
    const items = new Map<number, TrackerListItem>();
    const doc = `query($userId:Int,$chunk:Int){MediaListCollection(userId:$userId,type:MANGA,chunk:$chunk,perChunk:500){hasNextChunk lists{name isCustomList entries{status progress progressVolumes updatedAt media{${MEDIA}}}}}}`;
    for (let chunk = 1; chunk <= 39; chunk++) {
      const c = obj((await this.gql(doc, { userId: user.id, chunk }, true)).MediaListCollection);
      for (const list of Array.isArray(c.lists) ? c.lists.map(obj) : []) {
        const custom = list.isCustomList === true && !!str(list.name);
        for (const e of Array.isArray(list.entries) ? list.entries.map(obj) : []) {
          const media = mediaOf(e.media);
          let item = items.get(media.id);
          if (!item) {
            item = {
              ...media,
              titles: media.titles.slice(0, 8),
              status: anilistStatus.read(e.status) ?? "reading",
              progress: num(e.progress),
              volumes: num(e.progressVolumes),
              mediaStatus: media.status,
              mediaVolumes: media.volumes,
              updatedAt: num(e.updatedAt),
              lists: [],
            };
            items.set(media.id, item);
          }
          if (custom && !item.lists.includes(str(list.name))) item.lists.push(str(list.name));
        }
      }
      if (c.hasNextChunk !== true) break;
    }
    return [...items.values()];
  }
}

// MyAnimeList's id of an AniList series: unsigned, outside the pacer;
// any failure gives null.
export async function malIdFromAniList(api: string, id: number, fetcher: Fetcher): Promise<number | null> {
  try {
    const res = await fetcher(api, {
      method: "POST",
      headers: { "content-type": "application/json", accept: "application/json" },
      body: JSON.stringify({ query: "query($id:Int){Media(id:$id,type:MANGA){idMal}}", variables: { id } }),
    });
    if (!res.ok) return null;
    return numOrNull(obj(obj(obj(await res.json()).data).Media).idMal);
  } catch {
    return null;
  }
}
