// A fake of the tracking sites on 127.0.0.1 for tests, one server per site
// address (or one server with a path prefix per site): authorize pages that
// redirect to the given redirect_uri, token endpoints that check the
// verifier, client secret and user agent, AniList's GraphQL with CORS, the
// REST lists of MyAnimeList, MangaBaka (by token), Kitsu (by password, in
// JSON:API), MangaUpdates and Shikimori, faults and a timed request log.
// As the real sites do, MyAnimeList takes only "plain" PKCE challenges and
// AniList answers a missing series with 404 "Not Found."; a site can be
// made to answer as its old address does (`movedTo`: a 301 to a new host;
// `retired`: a 500 saying it no longer serves traffic). State lives in
// memory.
import { randomBytes } from "node:crypto";
import { createServer } from "node:http";

const b64url = (buf) => buf.toString("base64").replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");

export function trackingState() {
  return {
    log: [],
    faults: new Map(),
    codes: new Map(),
    tokens: new Map(),
    users: { anilist: { id: 501, name: "ali" }, mal: { id: 601, name: "mally" }, mangabaka: { id: 801, name: "baka" }, kitsu: { id: 701, name: "kit" }, mangaupdates: { id: 901, name: "mureader" }, shikimori: { id: 1101, name: "shiki" } },
    anilist: new Map([[30013, { title: "Series One", chapters: 100, status: "FINISHED" }]]),
    anilistEntries: new Map(),
    mal: new Map([[13, { title: "Series One", num_chapters: 100, status: "finished" }]]),
    malEntries: new Map(),
    // MangaBaka: personal access tokens it takes, its series with their ids
    // on the other sites, the library entries by series id.
    mangabakaTokens: new Set(["mb-test-token"]),
    mangabaka: new Map([[5013, { title: "Series One", total_chapters: 100, status: "completed", source: { anilist: 30013, my_anime_list: 13, kitsu: 7013, manga_updates: "abc" } }]]),
    mangabakaEntries: new Map(),
    // Kitsu: the client values the token endpoint checks, the e-mail
    // addresses and passwords it takes, entries by entry id.
    kitsuClient: { id: "a".repeat(64), secret: "b".repeat(64) },
    kitsuLogins: new Map([["reader@example.com", "kitsu-pass"]]),
    kitsu: new Map([[7013, { title: "Series One", chapterCount: 100, status: "finished" }]]),
    kitsuEntries: new Map(),
    // MangaUpdates: user name to password, list records and ratings by series id.
    mangaupdatesLogins: new Map([["mureader", "mu-pass"]]),
    mangaupdates: new Map([[13368, { title: "Series One", status: "100 Chapters (Complete)", completed: true, latest_chapter: 100 }]]),
    mangaupdatesEntries: new Map(),
    mangaupdatesRatings: new Map(),
    // Shikimori: the client values, its series (MyAnimeList's ids), user rates by rate id.
    shikimoriClient: { id: "shiki-test-id", secret: "shiki-test-secret" },
    shikimori: new Map([[13, { name: "Series One", chapters: 100, volumes: 0, status: "released" }]]),
    shikimoriRates: new Map(),
    // Sites answering as their old addresses: prefix to the new origin, and
    // prefixes of retired hosts.
    moved: new Map(),
    retired: new Set(),
  };
}

function send(res, status, body, headers = {}) {
  res.writeHead(status, { "content-type": "application/json", ...headers });
  res.end(body === undefined ? "" : JSON.stringify(body));
}

async function bodyOf(req) {
  let s = "";
  for await (const c of req) s += c;
  return s;
}

function bearer(state, req, site) {
  const m = /^Bearer (.+)$/.exec(req.headers.authorization ?? "");
  const t = m && state.tokens.get(m[1]);
  return t && t.site === site ? t : null;
}

function issue(state, site) {
  const token = b64url(randomBytes(18));
  const refresh = b64url(randomBytes(18));
  state.tokens.set(token, { site });
  return { access_token: token, refresh_token: refresh, expires_in: 3600, token_type: "Bearer" };
}

function anilistMedia(id, m) {
  return {
    id,
    title: { romaji: m.title, english: m.title, native: null },
    synonyms: [],
    format: "MANGA",
    status: m.status,
    chapters: m.chapters,
    volumes: null,
    isAdult: false,
    startDate: { year: 2020 },
    coverImage: { medium: "", large: "" },
    siteUrl: `https://anilist.example/manga/${id}`,
  };
}

function anilistEntry(e) {
  return e ? { id: e.id, status: e.status, progress: e.progress, progressVolumes: e.progressVolumes ?? 0, score: e.score ?? 0, startedAt: e.startedAt ?? { year: null }, completedAt: e.completedAt ?? { year: null } } : null;
}

function anilist(state, req, res, body) {
  const cors = { "access-control-allow-origin": req.headers.origin ?? "*", "access-control-allow-headers": "content-type, accept, authorization" };
  if (req.method === "OPTIONS") return send(res, 204, undefined, cors);
  const { query = "", variables = {} } = JSON.parse(body || "{}");
  const user = bearer(state, req, "anilist");
  if (req.headers.authorization && !user) return send(res, 401, { errors: [{ message: "Invalid token", status: 401 }] }, cors);
  const signed = (fn) => (user ? fn() : send(res, 200, { errors: [{ message: "Unauthorized.", status: 401 }] }, cors));
  const withEntry = (id) => ({ ...anilistMedia(id, state.anilist.get(id)), mediaListEntry: anilistEntry(state.anilistEntries.get(id)) });
  if (query.startsWith("query{Viewer")) return signed(() => send(res, 200, { data: { Viewer: { ...state.users.anilist, avatar: { medium: "" }, siteUrl: "https://anilist.example/user/ali" } } }, cors));
  if (query.includes("media(id_in:$ids")) return signed(() => send(res, 200, { data: { Page: { media: variables.ids.filter((i) => state.anilist.has(i)).map(withEntry) } } }, cors));
  if (query.includes("media(search:$q")) {
    const q = String(variables.q).toLowerCase();
    return send(res, 200, { data: { Page: { media: [...state.anilist].filter(([, m]) => m.title.toLowerCase().includes(q)).map(([i, m]) => anilistMedia(i, m)) } } }, cors);
  }
  if (query.startsWith("mutation(") && query.includes("SaveMediaListEntry")) {
    return signed(() => {
      const id = variables.mediaId;
      const old = state.anilistEntries.get(id) ?? { id: 9000 + id, status: "CURRENT", progress: 0 };
      const next = { ...old, ...(variables.status ? { status: variables.status } : {}), ...(variables.progress != null ? { progress: variables.progress } : {}) };
      if (variables.startedAt) next.startedAt = variables.startedAt;
      if (variables.completedAt) next.completedAt = variables.completedAt;
      state.anilistEntries.set(id, next);
      send(res, 200, { data: { SaveMediaListEntry: anilistEntry(next) } }, cors);
    });
  }
  if (query.includes("Media(id:$id") && query.includes("idMal")) return send(res, 200, { data: { Media: { idMal: 13 } } }, cors);
  if (query.includes("Media(id:$id")) {
    const id = variables.id;
    if (!state.anilist.has(id)) return send(res, 404, { errors: [{ message: "Not Found.", status: 404, locations: [{ line: 1, column: 17 }] }], data: { Media: null } }, cors);
    return query.includes("mediaListEntry") ? signed(() => send(res, 200, { data: { Media: withEntry(id) } }, cors)) : send(res, 200, { data: { Media: anilistMedia(id, state.anilist.get(id)) } }, cors);
  }
  if (query.includes("MediaListCollection")) {
    // One list of every entry, then a custom list per name an entry's `customLists` holds.
    const item = ([id, e]) => ({ ...anilistEntry(e), updatedAt: 0, media: anilistMedia(id, state.anilist.get(id)) });
    const entries = [...state.anilistEntries].filter(([id]) => state.anilist.has(id));
    const names = [...new Set(entries.flatMap(([, e]) => e.customLists ?? []))];
    const lists = [{ name: "Reading", isCustomList: false, entries: entries.map(item) }, ...names.map((name) => ({ name, isCustomList: true, entries: entries.filter(([, e]) => e.customLists?.includes(name)).map(item) }))];
    return signed(() => send(res, 200, { data: { MediaListCollection: { hasNextChunk: false, lists } } }, cors));
  }
  return send(res, 400, { errors: [{ message: "Unknown query" }] }, cors);
}

function authorize(state, site, url, res) {
  const redirect = url.searchParams.get("redirect_uri") ?? `varnel://${site}-auth`;
  const st = url.searchParams.get("state") ?? "";
  let to;
  if (site === "anilist") {
    const t = issue(state, "anilist");
    to = `varnel://anilist-auth#access_token=${t.access_token}&token_type=Bearer&expires_in=31536000&state=${encodeURIComponent(st)}`;
  } else {
    // MyAnimeList refuses any other challenge method with its OAuth error page.
    const method = url.searchParams.get("code_challenge_method") ?? "plain";
    if (site === "mal" && method !== "plain") return send(res, 400, { error: "invalid_request", message: "The request is missing a required parameter, includes an invalid parameter value, includes a parameter more than once, or is otherwise malformed.", hint: "Code challenge method must be `plain`" });
    const code = b64url(randomBytes(12));
    state.codes.set(code, { site, challenge: url.searchParams.get("code_challenge"), method: url.searchParams.get("code_challenge_method"), redirect });
    to = `${redirect}?code=${code}&state=${encodeURIComponent(st)}`;
  }
  res.writeHead(302, { location: to });
  res.end();
}

function malToken(state, form, res) {
  if (form.get("grant_type") === "refresh_token") return send(res, 200, issue(state, "mal"));
  const c = state.codes.get(form.get("code"));
  state.codes.delete(form.get("code"));
  if (!c) return send(res, 400, { error: "invalid_grant", message: "Unknown code" });
  if (form.get("code_verifier") !== c.challenge) return send(res, 400, { error: "invalid_grant", message: "Failed to verify `code_verifier`.", hint: "Check the `code_verifier` parameter" });
  if (form.get("redirect_uri") !== c.redirect) return send(res, 400, { error: "invalid_grant", hint: "The redirect address doesn't match." });
  return send(res, 200, issue(state, "mal"));
}

function malEntry(e) {
  return e ? { status: e.status, is_rereading: !!e.is_rereading, num_chapters_read: e.num_chapters_read ?? 0, num_volumes_read: e.num_volumes_read ?? 0, score: e.score ?? 0, start_date: e.start_date, finish_date: e.finish_date, updated_at: new Date().toISOString() } : undefined;
}

function mal(state, req, res, path, url, body) {
  const user = bearer(state, req, "mal");
  if (req.headers.authorization && !user) return send(res, 401, { error: "invalid_token" });
  if (!user && !req.headers["x-mal-client-id"]) return send(res, 400, { error: "no client id" });
  if (path === "/v2/users/@me") return user ? send(res, 200, { ...state.users.mal, picture: "" }) : send(res, 401, { error: "invalid_token" });
  let m = /^\/v2\/manga\/(\d+)(\/my_list_status)?$/.exec(path);
  if (m) {
    const id = Number(m[1]);
    const media = state.mal.get(id);
    if (!media) return send(res, 404, { error: "not_found" });
    if (m[2]) {
      if (!user) return send(res, 401, { error: "invalid_token" });
      if (req.method === "DELETE") {
        state.malEntries.delete(id);
        return send(res, 200, []);
      }
      const form = new URLSearchParams(body);
      const old = state.malEntries.get(id) ?? { status: "reading" };
      const next = { ...old };
      for (const [k, v] of form) next[k] = k === "is_rereading" ? v === "true" : /^(num_|score)/.test(k) ? Number(v) : v;
      state.malEntries.set(id, next);
      return send(res, 200, malEntry(next));
    }
    return send(res, 200, { id, title: media.title, num_chapters: media.num_chapters, status: media.status, my_list_status: user ? malEntry(state.malEntries.get(id)) : undefined });
  }
  if (path === "/v2/manga") {
    const q = (url.searchParams.get("q") ?? "").trim().toLowerCase();
    return send(res, 200, { data: [...state.mal].filter(([, x]) => x.title.toLowerCase().includes(q)).map(([id, x]) => ({ node: { id, title: x.title, num_chapters: x.num_chapters, status: x.status } })) });
  }
  if (path === "/v2/users/@me/mangalist") return user ? send(res, 200, { data: [], paging: {} }) : send(res, 401, { error: "invalid_token" });
  m = null;
  return send(res, 404, { error: "not_found" });
}

// MangaBaka: REST v1; a personal access token in x-api-key.
function mangabakaSeries(id, m) {
  const source = Object.fromEntries(Object.entries(m.source ?? {}).map(([k, v]) => [k, { id: v }]));
  return { id, state: m.state ?? "active", merged_with: m.merged_with ?? null, title: m.title, type: "manga", status: m.status, total_chapters: m.total_chapters ?? null, final_volume: m.final_volume ?? null, content_rating: "safe", year: 2020, cover: {}, source };
}

function mangabakaEntry(id, e) {
  return { series_id: id, state: e.state, progress_chapter: e.progress_chapter ?? null, progress_volume: e.progress_volume ?? null, rating: e.rating ?? null, start_date: e.start_date ?? null, finish_date: e.finish_date ?? null, updated_at: new Date().toISOString() };
}

function mangabaka(state, req, res, path, url, body) {
  const key = req.headers["x-api-key"];
  const user = key && state.mangabakaTokens.has(key);
  if (key && !user) return send(res, 401, { message: "Invalid API key" });
  const signed = (fn) => (user ? fn() : send(res, 401, { message: "Unauthorized" }));
  if (path === "/v1/my/profile") return signed(() => send(res, 200, { data: { id: state.users.mangabaka.id, nickname: state.users.mangabaka.name, preferred_username: state.users.mangabaka.name, rating_steps: 5 } }));
  let m = /^\/v1\/source\/([a-z_]+)\/(\d+)$/.exec(path);
  if (m) {
    const series = [...state.mangabaka].filter(([, x]) => String(x.source?.[m[1]]) === m[2]).map(([i, x]) => mangabakaSeries(i, x));
    return series.length ? send(res, 200, { data: { series } }) : send(res, 404, { message: "Not found" });
  }
  if (path === "/v1/series/search") {
    const q = (url.searchParams.get("q") ?? "").toLowerCase();
    return send(res, 200, { data: [...state.mangabaka].filter(([, x]) => x.title.toLowerCase().includes(q)).map(([i, x]) => mangabakaSeries(i, x)) });
  }
  m = /^\/v1\/series\/(\d+)$/.exec(path);
  if (m) {
    const s = state.mangabaka.get(Number(m[1]));
    return s ? send(res, 200, { data: mangabakaSeries(Number(m[1]), s) }) : send(res, 404, { message: "Not found" });
  }
  if (path === "/v1/my/library") return signed(() => send(res, 200, { data: [...state.mangabakaEntries].map(([i, e]) => ({ ...mangabakaEntry(i, e), Series: state.mangabaka.has(i) ? mangabakaSeries(i, state.mangabaka.get(i)) : undefined })), pagination: { next: null } }));
  m = /^\/v1\/my\/library\/(\d+)$/.exec(path);
  if (m) {
    return signed(() => {
      const id = Number(m[1]);
      const old = state.mangabakaEntries.get(id);
      if (req.method === "GET") return old ? send(res, 200, { data: mangabakaEntry(id, old) }) : send(res, 404, { message: "Not in your library" });
      if (req.method === "DELETE") {
        state.mangabakaEntries.delete(id);
        return send(res, 204);
      }
      if (req.method === "PATCH" && !old) return send(res, 404, { message: "Not in your library" });
      if (req.method === "POST" && old) return send(res, 409, { message: "Already in your library" });
      const next = { ...old, ...JSON.parse(body || "{}") };
      state.mangabakaEntries.set(id, next);
      return send(res, 200, { data: mangabakaEntry(id, next) });
    });
  }
  return send(res, 404, { message: "Not found" });
}

// Kitsu: JSON:API under /api/edge, passwords traded at /api/oauth/token.
const JSONAPI = { "content-type": "application/vnd.api+json" };

function kitsuManga(id, m) {
  return { id: String(id), type: "manga", attributes: { canonicalTitle: m.title, titles: { en: m.title }, chapterCount: m.chapterCount ?? null, volumeCount: m.volumeCount ?? null, status: m.status, subtype: "manga", slug: `series-${id}`, ageRating: "PG", posterImage: {} } };
}

function kitsuEntry(id, e) {
  return { id: String(id), type: "libraryEntries", attributes: { status: e.status, progress: e.progress ?? 0, ratingTwenty: e.ratingTwenty ?? null, reconsuming: !!e.reconsuming, startedAt: e.startedAt ?? null, finishedAt: e.finishedAt ?? null, updatedAt: new Date().toISOString() }, relationships: { manga: { data: { type: "manga", id: String(e.mangaId) } } } };
}

function kitsuToken(state, form, res) {
  if (form.get("client_id") !== state.kitsuClient.id || form.get("client_secret") !== state.kitsuClient.secret) return send(res, 401, { error: "invalid_client", error_description: "Client authentication failed." });
  const grant = form.get("grant_type");
  const refused = { error: "invalid_grant", error_description: "The provided authorization grant is invalid." };
  if (grant === "refresh_token" && !state.tokens.has(`refresh:${form.get("refresh_token")}`)) return send(res, 400, refused);
  if (grant !== "refresh_token" && (grant !== "password" || state.kitsuLogins.get(form.get("username")) !== form.get("password"))) return send(res, 400, refused);
  // Kitsu's tokens last 30 days.
  const t = { ...issue(state, "kitsu"), expires_in: 2_592_000 };
  state.tokens.set(`refresh:${t.refresh_token}`, { site: "kitsu-refresh" });
  return send(res, 200, t);
}

function kitsu(state, req, res, path, url, body) {
  if (path === "/api/oauth/token" && req.method === "POST") return kitsuToken(state, new URLSearchParams(body), res);
  const user = bearer(state, req, "kitsu");
  const reply = (status, b) => send(res, status, b, JSONAPI);
  if (req.headers.authorization && !user) return reply(401, { errors: [{ title: "Invalid token", status: "401" }] });
  const signed = (fn) => (user ? fn() : reply(401, { errors: [{ title: "Unauthorized", status: "401" }] }));
  const q = url.searchParams;
  const uid = state.users.kitsu.id;
  if (path === "/api/edge/users") return signed(() => reply(200, { data: [{ id: String(uid), type: "users", attributes: { name: state.users.kitsu.name, slug: state.users.kitsu.name, avatar: null } }] }));
  if (path === "/api/edge/mappings") return reply(200, { data: [], included: [] });
  if (path === "/api/edge/manga") {
    const ids = q.get("filter[id]");
    const text = (q.get("filter[text]") ?? "").toLowerCase();
    const list = [...state.kitsu].filter(([i, m]) => (ids ? ids.split(",").map(Number).includes(i) : m.title.toLowerCase().includes(text)));
    return reply(200, { data: list.map(([i, m]) => kitsuManga(i, m)) });
  }
  let m = /^\/api\/edge\/manga\/(\d+)$/.exec(path);
  if (m) {
    const s = state.kitsu.get(Number(m[1]));
    return s ? reply(200, { data: kitsuManga(Number(m[1]), s) }) : reply(404, { errors: [{ title: "Record not found", status: "404" }] });
  }
  if (path === "/api/edge/library-entries" && req.method === "GET") {
    return signed(() => {
      if (q.get("filter[userId]") !== String(uid)) return reply(200, { data: [] });
      const want = q.get("filter[mangaId]")?.split(",").map(Number);
      const list = [...state.kitsuEntries].filter(([, e]) => !want || want.includes(e.mangaId));
      const included = q.get("include") === "manga" ? list.filter(([, e]) => state.kitsu.has(e.mangaId)).map(([, e]) => kitsuManga(e.mangaId, state.kitsu.get(e.mangaId))) : undefined;
      return reply(200, { data: list.map(([i, e]) => kitsuEntry(i, e)), included, links: {} });
    });
  }
  if (path === "/api/edge/library-entries" && req.method === "POST") {
    return signed(() => {
      const d = JSON.parse(body || "{}").data ?? {};
      if (d.relationships?.user?.data?.id !== String(uid)) return reply(403, { errors: [{ title: "Forbidden", status: "403" }] });
      const id = 9700 + state.kitsuEntries.size;
      state.kitsuEntries.set(id, { ...d.attributes, mangaId: Number(d.relationships?.media?.data?.id) });
      return reply(201, { data: kitsuEntry(id, state.kitsuEntries.get(id)) });
    });
  }
  m = /^\/api\/edge\/library-entries\/(\d+)$/.exec(path);
  if (m) {
    return signed(() => {
      const id = Number(m[1]);
      const old = state.kitsuEntries.get(id);
      if (!old) return reply(404, { errors: [{ title: "Record not found", status: "404" }] });
      if (req.method === "DELETE") {
        state.kitsuEntries.delete(id);
        return send(res, 204);
      }
      const next = { ...old, ...(JSON.parse(body || "{}").data?.attributes ?? {}) };
      state.kitsuEntries.set(id, next);
      return reply(200, { data: kitsuEntry(id, next) });
    });
  }
  return reply(404, { errors: [{ title: "Not found", status: "404" }] });
}

// MangaUpdates: REST v1; user name and password traded for a session token.
function mangaupdatesSeries(id, m) {
  return { series_id: id, title: m.title, associated: [], type: "Manga", year: "2020", status: m.status, completed: !!m.completed, latest_chapter: m.latest_chapter ?? 0, genres: [], image: { url: {} }, url: `https://mangaupdates.example/series/${id.toString(36)}` };
}

function mangaupdates(state, req, res, path, url, body) {
  const json = () => JSON.parse(body || "null");
  if (path === "/v1/account/login" && req.method === "PUT") {
    const { username, password } = json() ?? {};
    if (state.mangaupdatesLogins.get(username) !== password) return send(res, 401, { status: "exception", reason: "Invalid username or password." });
    const t = issue(state, "mangaupdates");
    return send(res, 200, { status: "success", reason: "Logged in", context: { session_token: t.access_token, uid: state.users.mangaupdates.id } });
  }
  const user = bearer(state, req, "mangaupdates");
  if (req.headers.authorization && !user) return send(res, 401, { status: "exception", reason: "You must be logged in." });
  const signed = (fn) => (user ? fn() : send(res, 401, { status: "exception", reason: "You must be logged in." }));
  const me = { user_id: state.users.mangaupdates.id, username: state.users.mangaupdates.name, avatar: { url: "" }, url: "https://mangaupdates.example/member/mureader" };
  if (path === `/v1/members/${me.user_id}` || path === "/v1/account/profile") return signed(() => send(res, 200, me));
  if (path === "/v1/series/search" && req.method === "POST") {
    const q = String(json()?.search ?? "").toLowerCase();
    return send(res, 200, { results: [...state.mangaupdates].filter(([, x]) => x.title.toLowerCase().includes(q)).map(([i, x]) => ({ record: mangaupdatesSeries(i, x) })) });
  }
  let m = /^\/v1\/series\/(\d+)$/.exec(path);
  if (m) {
    const s = state.mangaupdates.get(Number(m[1]));
    return s ? send(res, 200, mangaupdatesSeries(Number(m[1]), s)) : send(res, 404, { status: "exception", reason: "Series not found" });
  }
  m = /^\/v1\/series\/(\d+)\/rating$/.exec(path);
  if (m) {
    return signed(() => {
      const id = Number(m[1]);
      if (req.method === "PUT") state.mangaupdatesRatings.set(id, json()?.rating);
      if (req.method === "DELETE") state.mangaupdatesRatings.delete(id);
      if (!state.mangaupdatesRatings.has(id)) return send(res, 404, { status: "exception", reason: "No rating" });
      return send(res, 200, { rating: state.mangaupdatesRatings.get(id) });
    });
  }
  m = /^\/v1\/lists\/series\/(\d+)$/.exec(path);
  if (m) {
    return signed(() => {
      const e = state.mangaupdatesEntries.get(Number(m[1]));
      return e ? send(res, 200, { series: { id: Number(m[1]) }, list_id: e.list_id, status: e.status }) : send(res, 404, { status: "exception", reason: "Series not on a list" });
    });
  }
  if (["/v1/lists/series", "/v1/lists/series/update", "/v1/lists/series/delete"].includes(path) && req.method === "POST") {
    return signed(() => {
      const list = json();
      if (!Array.isArray(list)) return send(res, 400, { status: "exception", reason: "Expected a list" });
      for (const item of list) {
        const id = path.endsWith("/delete") ? Number(item) : Number(item?.series?.id);
        const has = state.mangaupdatesEntries.has(id);
        if ((path.endsWith("/update") || path.endsWith("/delete")) && !has) return send(res, 404, { status: "exception", reason: "Series not on a list" });
        if (path.endsWith("/delete")) state.mangaupdatesEntries.delete(id);
        else state.mangaupdatesEntries.set(id, { list_id: item.list_id, status: item.status });
      }
      return send(res, 200, { status: "success", reason: "Updated" });
    });
  }
  m = /^\/v1\/lists\/(\d+)\/search$/.exec(path);
  if (m && req.method === "POST") {
    return signed(() => {
      const page = Number(json()?.page ?? 1);
      const all = [...state.mangaupdatesEntries].filter(([, e]) => e.list_id === Number(m[1]));
      const results = page === 1 ? all.map(([i, e]) => ({ record: { series: { id: i, title: state.mangaupdates.get(i)?.title ?? "", url: "" }, list_id: e.list_id, status: e.status, time_added: { timestamp: 1700000000 } }, metadata: { series: { latest_chapter: state.mangaupdates.get(i)?.latest_chapter ?? 0 } } })) : [];
      return send(res, 200, { total_hits: results.length, page, per_page: 100, results });
    });
  }
  return send(res, 404, { status: "exception", reason: "Not found" });
}

// Shikimori: refuses any request without the user agent "Varnel".
function shikimoriManga(id, m) {
  return { id, name: m.name, russian: "", english: [m.name], japanese: [], synonyms: [], image: { preview: `/system/mangas/preview/${id}.jpg`, original: `/system/mangas/original/${id}.jpg` }, url: `/mangas/${id}`, kind: "manga", status: m.status, chapters: m.chapters, volumes: m.volumes, aired_on: "2020-01-01" };
}

function shikimoriRate(id, r) {
  return { id, user_id: r.user_id, target_id: r.target_id, target_type: "Manga", status: r.status, chapters: r.chapters ?? 0, volumes: r.volumes ?? 0, score: r.score ?? 0, updated_at: new Date().toISOString() };
}

function shikimoriToken(state, form, res) {
  if (form.get("client_id") !== state.shikimoriClient.id || form.get("client_secret") !== state.shikimoriClient.secret) return send(res, 401, { error: "invalid_client", error_description: "Client authentication failed." });
  if (form.get("grant_type") === "refresh_token") return send(res, 200, issue(state, "shikimori"));
  const c = state.codes.get(form.get("code"));
  state.codes.delete(form.get("code"));
  if (!c || c.site !== "shikimori" || form.get("redirect_uri") !== c.redirect) return send(res, 400, { error: "invalid_grant", error_description: "The provided authorization grant is invalid." });
  return send(res, 200, issue(state, "shikimori"));
}

function shikimori(state, req, res, path, url, body) {
  // The authorize page is the user's browser; everything the client asks carries the name.
  if (path === "/oauth/authorize") return authorize(state, "shikimori", url, res);
  if (req.headers["user-agent"] !== "Varnel") return send(res, 403, { message: "Set the User-Agent header to your application's name." });
  if (path === "/oauth/token" && req.method === "POST") return shikimoriToken(state, new URLSearchParams(body), res);
  const user = bearer(state, req, "shikimori");
  if (req.headers.authorization && !user) return send(res, 401, { message: "Invalid access token" });
  const signed = (fn) => (user ? fn() : send(res, 401, { message: "Unauthorized" }));
  const uid = state.users.shikimori.id;
  const q = url.searchParams;
  if (path === "/api/users/whoami") return signed(() => send(res, 200, { id: uid, nickname: state.users.shikimori.name, image: { x48: "" }, url: `/${state.users.shikimori.name}` }));
  if (path === "/api/mangas") {
    const text = (q.get("search") ?? "").toLowerCase();
    return send(res, 200, [...state.shikimori].filter(([, m]) => m.name.toLowerCase().includes(text)).map(([i, m]) => shikimoriManga(i, m)));
  }
  let m = /^\/api\/mangas\/(\d+)$/.exec(path);
  if (m) {
    const s = state.shikimori.get(Number(m[1]));
    return s ? send(res, 200, shikimoriManga(Number(m[1]), s)) : send(res, 404, { message: "Not found" });
  }
  if (path === "/api/v2/user_rates" && req.method === "GET") {
    return signed(() => send(res, 200, [...state.shikimoriRates].filter(([, r]) => String(r.user_id) === q.get("user_id") && String(r.target_id) === q.get("target_id")).map(([i, r]) => shikimoriRate(i, r))));
  }
  if (path === "/api/v2/user_rates" && req.method === "POST") {
    return signed(() => {
      const r = JSON.parse(body || "{}").user_rate ?? {};
      if (String(r.user_id) !== String(uid) || r.target_type !== "Manga") return send(res, 422, ["User rate is invalid"]);
      const id = 11000 + state.shikimoriRates.size;
      state.shikimoriRates.set(id, { ...r, target_id: Number(r.target_id) });
      return send(res, 201, shikimoriRate(id, state.shikimoriRates.get(id)));
    });
  }
  m = /^\/api\/v2\/user_rates\/(\d+)$/.exec(path);
  if (m) {
    return signed(() => {
      const id = Number(m[1]);
      const old = state.shikimoriRates.get(id);
      if (!old) return send(res, 404, { message: "Not found" });
      if (req.method === "DELETE") {
        state.shikimoriRates.delete(id);
        return send(res, 204);
      }
      const next = { ...old, ...(JSON.parse(body || "{}").user_rate ?? {}) };
      state.shikimoriRates.set(id, next);
      return send(res, 200, shikimoriRate(id, next));
    });
  }
  m = /^\/api\/users\/(\d+)\/manga_rates$/.exec(path);
  if (m) {
    return signed(() => {
      const rows = Number(q.get("page") ?? 1) === 1 ? [...state.shikimoriRates].filter(([, r]) => String(r.user_id) === m[1]).map(([i, r]) => ({ ...shikimoriRate(i, r), manga: state.shikimori.has(r.target_id) ? shikimoriManga(r.target_id, state.shikimori.get(r.target_id)) : null })) : [];
      return send(res, 200, rows);
    });
  }
  return send(res, 404, { message: "Not found" });
}

function route(state, prefix, path, req, res, url, body) {
  if (prefix === "anilist-api") return anilist(state, req, res, body);
  if (prefix === "anilist" && path === "/api/v2/oauth/authorize") return authorize(state, "anilist", url, res);
  if (prefix === "mal" && path === "/v1/oauth2/authorize") return authorize(state, "mal", url, res);
  if (prefix === "mal" && path === "/v1/oauth2/token") return malToken(state, new URLSearchParams(body), res);
  if (prefix === "mal-api") return mal(state, req, res, path, url, body);
  if (prefix === "mangabaka-api") return mangabaka(state, req, res, path, url, body);
  if (prefix === "kitsu") return kitsu(state, req, res, path, url, body);
  if (prefix === "mangaupdates-api") return mangaupdates(state, req, res, path, url, body);
  if (prefix === "shikimori") return shikimori(state, req, res, path, url, body);
  return send(res, 404, { error: "not_found" });
}

// The site addresses in the order of the program's origins table, from its
// fifth loopback port on.
const SITES = [
  ["anilist-api", "anilistApi"],
  ["anilist", "anilist"],
  ["mal-api", "malApi"],
  ["mal", "mal"],
  ["mangabaka-api", "mangabakaApi"],
  ["kitsu", "kitsu"],
  ["mangaupdates-api", "mangaupdatesApi"],
  ["shikimori", "shikimori"],
];

// What an AniList request asks, for the log (its body is not logged).
function anilistOp(body) {
  const q = (() => {
    try {
      return String(JSON.parse(body || "{}").query ?? "");
    } catch {
      return "";
    }
  })();
  for (const [word, op] of [["SaveMediaListEntry", "save"], ["DeleteMediaListEntry", "remove"], ["Viewer", "me"], ["MediaListCollection", "list"], ["id_in", "entries"], ["search:", "search"], ["idMal", "idMal"], ["mediaListEntry", "entry"], ["Media(", "media"]])
    if (q.includes(word)) return op;
  return "";
}

// `prefix` set: the whole server is that one site; else the first path
// segment names the site. A `fresh` server is a site's new host: it never
// answers as the old address.
function handler(state, started, prefix, fresh = false) {
  return async (req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const body = await bodyOf(req);
    let site = prefix;
    let path = url.pathname;
    if (!site) {
      const [, first, ...rest] = url.pathname.split("/");
      site = first;
      path = `/${rest.join("/")}`;
    }
    // No query in the log: sign-in addresses carry codes and tokens.
    state.log.push({ at: Date.now() - started, site, method: req.method, path, ua: req.headers["user-agent"] ?? "", ...(site === "anilist-api" ? { op: anilistOp(body) } : {}), ...(fresh ? { newHost: true } : {}) });
    const to = fresh ? undefined : state.moved.get(site);
    if (to) {
      res.writeHead(301, { location: `${to}${path}${url.search}`, "content-type": "text/html" });
      return res.end("<html><body>Moved Permanently</body></html>");
    }
    if (!fresh && state.retired.has(site)) return send(res, 500, { status: 500, message: "This API address is deprecated and no longer serves traffic." });
    const fault = state.faults.get(`${site}${path}`);
    if (fault) {
      if (fault.once) state.faults.delete(`${site}${path}`);
      return send(res, fault.status, fault.body ?? {}, fault.headers ?? {});
    }
    return route(state, site, path, req, res, url, body);
  };
}

const listen = (server, port) => new Promise((resolve, reject) => server.once("error", reject).listen(port, "127.0.0.1", () => resolve(server.address().port)));

// One server with a path prefix per site ("/anilist-api", "/anilist",
// "/mal-api", "/mal", "/mangabaka-api", "/kitsu", "/mangaupdates-api",
// "/shikimori"); or, with `originsPort` (the program's
// VARNEL_TEST_ORIGINS_PORT), one server per site on its port of the table.
//
// `movedTo(prefix)` starts that site's new host on a port of its own and
// makes the old one answer every request with a 301 there; `stay(prefix)`
// undoes it.
export async function startTrackingFake({ port = 0, originsPort = 0, state = trackingState(), started = Date.now() } = {}) {
  const fresh = new Map();
  const movedTo = async (prefix) => {
    if (!fresh.has(prefix)) {
      const server = createServer(handler(state, started, prefix, true));
      fresh.set(prefix, { server, origin: `http://127.0.0.1:${await listen(server, 0)}` });
    }
    state.moved.set(prefix, fresh.get(prefix).origin);
    return fresh.get(prefix).origin;
  };
  const stay = (prefix) => void state.moved.delete(prefix);
  const closeAll = (servers) => Promise.all([...servers, ...[...fresh.values()].map((f) => f.server)].map((s) => new Promise((r) => s.close(r)))).then(() => undefined);
  if (originsPort) {
    const servers = SITES.map(([prefix]) => createServer(handler(state, started, prefix)));
    const origins = {};
    for (const [i, [, name]] of SITES.entries()) origins[name] = `http://127.0.0.1:${await listen(servers[i], originsPort + 4 + i)}`;
    return { state, servers, origins, movedTo, stay, close: () => closeAll(servers) };
  }
  const server = createServer(handler(state, started, ""));
  const base = `http://127.0.0.1:${await listen(server, port)}`;
  const origins = Object.fromEntries(SITES.map(([prefix, name]) => [name, `${base}/${prefix}`]));
  return { state, server, origins, movedTo, stay, close: () => closeAll([server]) };
}
