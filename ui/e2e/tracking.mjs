// A fake of the tracking sites on 127.0.0.1 for tests, one server per site
// address (or one server with a path prefix per site): authorize pages that
// redirect to the given redirect_uri, token endpoints that check the
// verifier, AniList's GraphQL with CORS, MyAnimeList's REST lists, faults
// and a timed request log. State lives in memory.
import { createHash, randomBytes } from "node:crypto";
import { createServer } from "node:http";

const b64url = (buf) => buf.toString("base64").replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");

export function trackingState() {
  return {
    log: [],
    faults: new Map(),
    codes: new Map(),
    tokens: new Map(),
    users: { anilist: { id: 501, name: "ali" }, mal: { id: 601, name: "mally" } },
    anilist: new Map([[30013, { title: "Series One", chapters: 100, status: "FINISHED" }]]),
    anilistEntries: new Map(),
    mal: new Map([[13, { title: "Series One", num_chapters: 100, status: "finished" }]]),
    malEntries: new Map(),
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
    if (!state.anilist.has(id)) return send(res, 404, { errors: [{ message: "Not Found.", status: 404 }] }, cors);
    return query.includes("mediaListEntry") ? signed(() => send(res, 200, { data: { Media: withEntry(id) } }, cors)) : send(res, 200, { data: { Media: anilistMedia(id, state.anilist.get(id)) } }, cors);
  }
  if (query.includes("MediaListCollection")) return signed(() => send(res, 200, { data: { MediaListCollection: { hasNextChunk: false, lists: [] } } }, cors));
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
  const v = form.get("code_verifier") ?? "";
  const ok = c.method === "S256" ? b64url(createHash("sha256").update(v).digest()) === c.challenge : v === c.challenge;
  if (!ok || form.get("redirect_uri") !== c.redirect) return send(res, 400, { error: "invalid_grant", hint: "The verifier doesn't match." });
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

// Serves one site address per prefix: "/anilist-api", "/anilist", "/mal-api", "/mal".
export function startTrackingFake({ port = 0, state = trackingState(), started = Date.now() } = {}) {
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const body = await bodyOf(req);
    const [, prefix, ...rest] = url.pathname.split("/");
    const path = `/${rest.join("/")}`;
    // No query in the log: sign-in addresses carry codes and tokens.
    state.log.push({ at: Date.now() - started, site: prefix, method: req.method, path, ua: req.headers["user-agent"] ?? "" });
    const fault = state.faults.get(`${prefix}${path}`);
    if (fault) {
      if (fault.once) state.faults.delete(`${prefix}${path}`);
      return send(res, fault.status, fault.body ?? {}, fault.headers ?? {});
    }
    if (prefix === "anilist-api") return anilist(state, req, res, body);
    if (prefix === "anilist" && path === "/api/v2/oauth/authorize") return authorize(state, "anilist", url, res);
    if (prefix === "mal" && path === "/v1/oauth2/authorize") return authorize(state, "mal", url, res);
    if (prefix === "mal" && path === "/v1/oauth2/token") return malToken(state, new URLSearchParams(body), res);
    if (prefix === "mal-api") return mal(state, req, res, path, url, body);
    return send(res, 404, { error: "not_found" });
  });
  return new Promise((resolve) => {
    server.listen(port, "127.0.0.1", () => {
      const base = `http://127.0.0.1:${server.address().port}`;
      resolve({
        state,
        server,
        origins: { anilistApi: `${base}/anilist-api`, anilist: `${base}/anilist`, malApi: `${base}/mal-api`, mal: `${base}/mal` },
        close: () => new Promise((r) => server.close(r)),
      });
    });
  });
}
