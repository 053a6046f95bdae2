// A fake account service on 127.0.0.1 for tests: the desktop link, sync of
// progress, settings and downloads, a request log, per-path faults, CORS
// for loopback pages, a fake sign-in script and the desktop-login page.
// State lives in memory and goes with the process.
import { createHash, randomBytes } from "node:crypto";
import { createServer } from "node:http";
import { png } from "./images.mjs";

const LOOPBACK = /^http:\/\/127\.0\.0\.1(:\d+)?$/;
const COVER_PNG = png(2, 3, () => [90, 120, 200]);

// The fake sign-in script: the browser object `Kestova` with a session the
// account service knows.
export function authScript(accountOrigin) {
  return `(() => {
  const listeners = new Set();
  const api = {
    user: null,
    session: null,
    async load() {},
    addListener(fn) { listeners.add(fn); return () => listeners.delete(fn); },
    openSignIn() { api._dialog("Sign in"); },
    openSignUp() { api._dialog("Sign up"); },
    openUserProfile() {},
    buildUserProfileUrl() { return ${JSON.stringify(accountOrigin)} + "/account.html"; },
    async signOut() { api.user = null; api.session = null; listeners.forEach((f) => f()); },
    _dialog(title) {
      const d = document.createElement("div");
      d.setAttribute("role", "dialog");
      d.setAttribute("aria-label", "Kestova " + title);
      const b = document.createElement("button");
      b.textContent = "Continue as Service Reader";
      b.onclick = async () => {
        const r = await fetch(${JSON.stringify(accountOrigin)} + "/fake/session", { method: "POST" });
        const s = await r.json();
        api.user = { id: s.user.id, firstName: s.user.name, primaryEmailAddress: { emailAddress: s.user.email } };
        api.session = { getToken: async () => s.token };
        d.remove();
        listeners.forEach((f) => f());
      };
      d.appendChild(b);
      document.body.appendChild(d);
    },
  };
  window.Kestova = api;
})();
`;
}

export function integrityOf(text) {
  return "sha384-" + createHash("sha384").update(text).digest("base64");
}

function loginPage(q) {
  const code = q.get("code") ?? "";
  const esc = (s) => s.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
  return `<!doctype html><meta charset="utf-8"><title>Link the desktop app</title>
<h1>${q.get("signup") === "1" ? "Create your account" : "Link the desktop app"}</h1>
<form method="post" action="/desktop-login/approve"><input name="code" value="${esc(code)}" aria-label="Desktop code">
<button>Approve</button><button formaction="/desktop-login/expire">Expire</button></form>`;
}

// Starts the service on `port` (0: any free one). Returns { origin, port,
// log, state, fault(path, spec), clearFaults(), approve(code), expire(code),
// user, stop() }. A fault spec: { status, detail, html, delay, noContent,
// method, times }; status 429 answers with Retry-After.
export async function startAccountService({ port = 0, host = "127.0.0.1", user: theUser } = {}) {
  const user = theUser ?? { id: "u-1", email: "reader@example.test", name: "Reader" };
  const log = [];
  const faults = new Map();
  const links = new Map(); // code -> { secret, status, token }
  const tokens = new Map(); // token -> user id
  const state = {
    progress: {},
    settings: {},
    settingsAt: 0,
    downloads: [],
    // The catalog: index records, plans by id, the updates feed, and volume
    // covers by id (volume number to a path under /test-covers/).
    catalog: { index: [], plans: {}, updates: {}, covers: {} },
    collections: { status: {}, collections: [], updatedAt: 0 },
    follows: [],
    // Requests and contributions: the board, the items, reviewers by user
    // id, link lookups by address, the approved overlay, and a switch that
    // answers every contribution call with a bare 404.
    requests: [],
    contrib: { items: [], admins: new Set(), lookups: {}, overlay: { added: [], edits: {} }, unavailable: false, seq: 0 },
    // Profiles: the own record, other readers by lower-case name, presence.
    me: { username: "", image_url: "", still_url: "", banner_url: "", joined: 0, settings: {}, badges: {}, follows: { followers: 0, following: 0, friends: 0 } },
    profiles: {},
    presence: null,
    publishes: [],
    // Social: follow edges "a>b" of lower-case names, follow notices of the
    // own account, the online answer, popular rows per period, ranking
    // answers per "board:period" (or per board), popular-search reports.
    social: { edges: new Set(), notices: [], online: { rows: [], recent: [] }, popular: { 7: [], 30: [] }, rankings: {}, reported: [] },
    // News: the answer of GET /api/news as sent (a list, or { items }).
    news: [],
  };
  let origin = "";

  const send = (res, status, body, headers = {}) => {
    const text = body === undefined ? "" : typeof body === "string" ? body : JSON.stringify(body);
    res.writeHead(status, { "Content-Type": typeof body === "string" ? "text/html; charset=utf-8" : "application/json", ...headers });
    res.end(text);
  };

  const authed = (req) => {
    const m = /^Bearer (.+)$/.exec(req.headers.authorization ?? "");
    return m && tokens.has(m[1]) ? tokens.get(m[1]) : null;
  };

  function approve(code, id = user.id) {
    const l = links.get(code);
    if (!l) return false;
    l.status = "approved";
    l.token = "desk-" + randomBytes(12).toString("hex");
    tokens.set(l.token, id);
    l.user = id === user.id ? user : { id, email: `${id}@example.test`, name: id };
    return true;
  }
  function expire(code) {
    const l = links.get(code);
    if (l) l.status = "expired";
    return !!l;
  }

  async function route(req, res, path, q, body) {
    const json = () => {
      try {
        return body ? JSON.parse(body) : {};
      } catch {
        return {};
      }
    };
    const M = req.method;
    if (M === "POST" && path === "/api/desktop/start") {
      const code = randomBytes(3).toString("hex").toUpperCase() + "-" + randomBytes(2).toString("hex").toUpperCase();
      const secret = randomBytes(16).toString("hex");
      links.set(code, { secret, status: "pending", token: "" });
      return send(res, 200, { code, secret });
    }
    if (M === "POST" && path === "/api/desktop/poll") {
      const { code, secret } = json();
      const l = links.get(code);
      if (!l || l.secret !== secret) return send(res, 404, { detail: "This link code is invalid. Generate a new code." });
      if (l.status === "expired") return send(res, 410, { detail: "This link code has expired. Generate a new code." });
      if (l.status !== "approved") return send(res, 200, { status: "pending" });
      return send(res, 200, { status: "approved", token: l.token, user: l.user ?? user });
    }
    if (M === "POST" && path === "/api/desktop/exchange") {
      const l = links.get(String(json().code ?? "").trim());
      if (!l || l.status !== "approved") return send(res, 400, { detail: "That desktop code is invalid or expired." });
      return send(res, 200, { token: l.token, user: l.user ?? user });
    }
    if (M === "POST" && path === "/fake/session") {
      const token = "sess-" + randomBytes(12).toString("hex");
      tokens.set(token, user.id);
      return send(res, 200, { token, user });
    }
    if (M === "GET" && path === "/desktop-login.html") return send(res, 200, loginPage(q));
    if (M === "POST" && (path === "/desktop-login/approve" || path === "/desktop-login/expire")) {
      const code = new URLSearchParams(body).get("code") ?? "";
      const done = path.endsWith("approve") ? approve(code) : expire(code);
      return send(res, done ? 200 : 404, `<!doctype html><p>${done ? (path.endsWith("approve") ? "Approved" : "Expired") : "Unknown code"}</p>`);
    }
    if (M === "GET" && path === "/api/catalog/index") return send(res, 200, state.catalog.index);
    if (M === "GET" && path === "/api/catalog/updates") return send(res, 200, { updates: state.catalog.updates, windowDays: 7 });
    if (M === "GET" && path === "/api/catalog/plans") {
      const ids = (q.get("ids") ?? "").split(",").filter(Boolean);
      const plans = {};
      const missing = [];
      for (const id of ids) {
        if (state.catalog.plans[id]) plans[id] = state.catalog.plans[id];
        else missing.push(id);
      }
      return send(res, 200, { plans, missing });
    }
    if (M === "GET" && path === "/api/covers") {
      const covers = state.catalog.covers?.[q.get("seriesId") ?? ""];
      return send(res, 200, covers ? { matched: true, covers } : { matched: false, covers: {} });
    }
    if (M === "GET" && path.startsWith("/test-covers/")) {
      res.writeHead(200, { "Content-Type": "image/png", "Access-Control-Allow-Origin": "*" });
      return res.end(COVER_PNG);
    }
    if (M === "GET" && path === "/api/news") return send(res, 200, state.news);
    if (M === "GET" && path === "/api/contrib/catalog") return send(res, 200, state.contrib.overlay);
    if (M === "GET" && path === "/api/contrib/leaderboard") return send(res, 200, { rows: leaderboard(q.get("by") ?? "points") });
    if (path.startsWith("/api/profile/") && socialRoute(req, res, M, path, q, json())) return;
    if (M === "GET" && path.startsWith("/api/profile/u/")) {
      const name = decodeURIComponent(path.slice("/api/profile/u/".length)).toLowerCase();
      const p = state.profiles[name];
      if (!p) return send(res, 404, { detail: "This profile isn't available." });
      const viewer = authed(req) ? state.me.username : "";
      const relation = relationOf(viewer, p.username ?? name);
      // a private profile opens to friends only
      if (p.private && !relation.friends) return send(res, 200, { username: p.username ?? name, relation, locked: true });
      return send(res, 200, { ...p, relation, follows: p.follows ?? countsOf(p.username ?? name) });
    }
    if (path.startsWith("/api/")) {
      const who = authed(req);
      if (!who) return send(res, 401, { detail: "Not signed in." });
      if (path.startsWith("/api/requests") || path.startsWith("/api/contrib/")) return community(req, res, M, path, q, json(), who);
      if (path === "/api/collections" && M === "GET") return send(res, 200, state.collections);
      if (path === "/api/collections" && M === "PUT") {
        const b = json();
        state.collections = { status: b.status ?? {}, collections: b.collections ?? [], updatedAt: Date.now() };
        return send(res, 200, { ok: true });
      }
      if (path === "/api/follows" && M === "GET") return send(res, 200, { ids: state.follows });
      if (path === "/api/follows" && M === "PUT") {
        state.follows = Array.isArray(json().ids) ? json().ids.map(String) : [];
        return send(res, 200, { ok: true });
      }
      if (path === "/api/progress" && M === "GET") return send(res, 200, { entries: state.progress });
      if (path === "/api/progress" && M === "PUT") {
        const entries = json().entries ?? {};
        for (const [k, e] of Object.entries(entries)) {
          const have = state.progress[k];
          if (!have || (e?.updatedAt ?? 0) > (have.updatedAt ?? 0)) state.progress[k] = e;
        }
        return send(res, 200, { entries: state.progress });
      }
      if (path === "/api/settings" && M === "GET") return send(res, 200, { settings: state.settings, updatedAt: state.settingsAt });
      if (path === "/api/settings" && M === "PUT") {
        const b = json();
        state.settings = b.settings && typeof b.settings === "object" ? b.settings : {};
        state.settingsAt = typeof b.updatedAt === "number" ? b.updatedAt : Date.now();
        return send(res, 200, { settings: state.settings });
      }
      if (path.startsWith("/api/profile/me")) {
        const me = state.me;
        const b = json();
        if (path === "/api/profile/me" && M === "GET") {
          if (state.social.edges.size && me.username) me.follows = countsOf(me.username);
          return send(res, 200, me);
        }
        if (path === "/api/profile/me" && M === "PUT") {
          if (b.settings) me.settings = { ...me.settings, ...b.settings };
          state.publishes.push(b);
          return send(res, 200, me);
        }
        if (path === "/api/profile/me/username" && M === "PUT") {
          const name = String(b.username ?? "").trim();
          if (!/^[A-Za-z0-9_.-]{2,32}$/.test(name)) return send(res, 400, { detail: "Usernames use 2 to 32 letters, digits, dots, dashes or underscores." });
          const taken = state.profiles[name.toLowerCase()];
          if (taken) return send(res, 409, { detail: "That username is taken." });
          me.username = name;
          return send(res, 200, me);
        }
        if (path === "/api/profile/me/avatar" && M === "POST") {
          me.image_url = String(b.image ?? "");
          me.still_url = String(b.still ?? "");
          me.has_photo = true;
          me.mascot_picked = false;
          me.animated = !!b.still;
          return send(res, 200, me);
        }
        if (path === "/api/profile/me/avatar" && M === "DELETE") {
          Object.assign(me, { image_url: "", still_url: "", has_photo: false, animated: false });
          return send(res, 200, me);
        }
        if (path === "/api/profile/me/mascot" && M === "PUT") {
          me.mascot_picked = b.mascot !== null;
          me.image_url = b.mascot ? `${origin}/api/profile/mascot/${b.mascot}.svg` : "";
          return send(res, 200, me);
        }
        if (path === "/api/profile/me/banner") {
          me.banner_url = M === "POST" ? String(b.image ?? "") : "";
          return send(res, 200, me);
        }
        if (path === "/api/profile/me/presence" && M === "PUT") {
          state.presence = b.reading ?? null;
          return send(res, 204);
        }
      }
      if (path === "/api/downloads" && M === "GET") return send(res, 200, { items: state.downloads });
      if (path === "/api/downloads" && M === "POST") {
        state.downloads.unshift(json());
        return send(res, 200, { ok: true });
      }
    }
    return send(res, 404, { detail: "Not found." });
  }

  // Social: the follow graph over names, and the answers the tests set.
  const low = (n) => String(n ?? "").toLowerCase();
  const follows = (a, b) => !!a && !!b && state.social.edges.has(`${low(a)}>${low(b)}`);
  const relationOf = (viewer, name) => {
    const following = follows(viewer, name);
    const followed_by = follows(name, viewer);
    return { following, followed_by, friends: following && followed_by };
  };
  const namesOf = () => new Set([...state.social.edges].flatMap((e) => e.split(">")));
  const countsOf = (name) => {
    let followers = 0;
    let following = 0;
    let friends = 0;
    for (const other of namesOf()) {
      if (follows(other, name)) followers += 1;
      if (follows(name, other)) following += 1;
      if (follows(other, name) && follows(name, other)) friends += 1;
    }
    return { followers, following, friends };
  };
  const shown = (name) => state.profiles[low(name)] ?? { username: name, image_url: "" };
  function listOf(owner, list, viewer) {
    const others = [...namesOf(), ...Object.keys(state.profiles)].filter((n, i, all) => all.indexOf(n) === i && n !== low(owner));
    const pick = others.filter((n) => (list === "followers" ? follows(n, owner) : list === "following" ? follows(owner, n) : follows(n, owner) && follows(owner, n)));
    return pick.map((n) => {
      const p = shown(n);
      return {
        username: p.username ?? n,
        image_url: p.image_url ?? "",
        private: !!p.locked,
        you: !!viewer && low(viewer) === n,
        friend: follows(n, owner) && follows(owner, n),
        following: follows(viewer, n),
        follows_you: follows(n, viewer),
      };
    });
  }
  // Answers the social paths; false for a path it does not know.
  function socialRoute(req, res, M, path, q, b) {
    const who = authed(req);
    const mine = state.me.username;
    const follow = /^\/api\/profile\/follow\/([^/]+)$/.exec(path);
    const theirs = /^\/api\/profile\/u\/([^/]+)\/follows$/.exec(path);
    if (follow && (M === "PUT" || M === "DELETE")) {
      if (!who) return send(res, 401, { detail: "Not signed in." }), true;
      const name = decodeURIComponent(follow[1]);
      if (!mine) return send(res, 400, { detail: "Pick a username first." }), true;
      if (M === "PUT") state.social.edges.add(`${low(mine)}>${low(name)}`);
      else state.social.edges.delete(`${low(mine)}>${low(name)}`);
      return send(res, 200, { relation: relationOf(mine, name), counts: countsOf(name) }), true;
    }
    if (theirs && M === "GET") {
      const name = decodeURIComponent(theirs[1]);
      const p = state.profiles[low(name)];
      if (!p) return send(res, 404, { detail: "This profile isn't available." }), true;
      if (p.follows_open === false) return send(res, 403, { detail: "These lists are private." }), true;
      const rows = listOf(name, q.get("list") ?? "followers", who ? mine : "");
      return send(res, 200, { rows, total: rows.length }), true;
    }
    if (path === "/api/profile/me/follows" && M === "GET") {
      if (!who) return send(res, 401, { detail: "Not signed in." }), true;
      const rows = listOf(mine, q.get("list") ?? "followers", mine);
      return send(res, 200, { rows, total: rows.length }), true;
    }
    if (path === "/api/profile/me/notices" && M === "GET") {
      if (!who) return send(res, 401, { detail: "Not signed in." }), true;
      const since = Number(q.get("since")) || 0;
      return send(res, 200, { notices: state.social.notices.filter((n) => n.at > since), now: Date.now() }), true;
    }
    if (path === "/api/profile/search" && M === "GET") {
      const text = low(q.get("q"));
      const results = Object.values(state.profiles)
        .filter((p) => !p.locked && !p.private && low(p.username).includes(text))
        .map((p) => ({ username: p.username, image_url: p.image_url ?? "" }));
      return send(res, 200, { results }), true;
    }
    if (path === "/api/profile/online" && M === "GET") return send(res, 200, state.social.online), true;
    if (path === "/api/profile/popular" && M === "GET") {
      const days = Number(q.get("days") ?? 7) === 30 ? 30 : 7;
      return send(res, 200, { rows: state.social.popular[days] ?? [], days }), true;
    }
    if (path === "/api/profile/popular/search" && M === "POST") {
      state.social.reported.push(b);
      return send(res, 204), true;
    }
    if (path === "/api/profile/rankings" && M === "GET") {
      const board = q.get("board") ?? "chapters";
      const r = state.social.rankings[`${board}:${q.get("period")}`] ?? state.social.rankings[board] ?? { rows: [], me: null };
      return send(res, 200, r), true;
    }
    return false;
  }

  const nameOf = (id) => (id === user.id ? user.name : id);
  function leaderboard(by) {
    const score = new Map();
    for (const it of state.contrib.items)
      if (it.status === "approved") {
        const row = score.get(it.owner) ?? { name: nameOf(it.owner), points: 0, new: 0, edits: 0, has_profile: false, image_url: null };
        row.points += it.points;
        row[it.kind === "new" ? "new" : "edits"] += 1;
        score.set(it.owner, row);
      }
    const key = by === "points" ? "points" : by;
    return [...score.values()].sort((a, b) => b[key] - a[key]).map((r, i) => ({ ...r, rank: i + 1 }));
  }
  const pub = (it) => {
    const { owner, ...rest } = it;
    void owner;
    return rest;
  };
  function community(req, res, M, path, q, b, who) {
    const c = state.contrib;
    if (path === "/api/requests" && M === "POST") {
      const r = { id: `r${++c.seq}`, type: b.type, title: b.title, body: b.body, status: "new", created: Math.floor(Date.now() / 1000), private: !!b.private, owner: who };
      state.requests.unshift(r);
      return send(res, 200, { ...pub(r), mine: true });
    }
    if (path === "/api/requests/mine" && M === "GET") return send(res, 200, { requests: state.requests.filter((r) => r.owner === who).map((r) => ({ ...pub(r), mine: true })) });
    if (path === "/api/requests/all" && M === "GET")
      return send(res, 200, { requests: state.requests.filter((r) => r.owner === who || !r.private).map((r) => ({ ...pub(r), mine: r.owner === who })) });
    const privacy = /^\/api\/requests\/([^/]+)\/privacy$/.exec(path);
    if (privacy && M === "POST") {
      const r = state.requests.find((x) => x.id === decodeURIComponent(privacy[1]) && x.owner === who);
      if (!r) return send(res, 404, { detail: "No such request." });
      r.private = !!b.private;
      return send(res, 200, { private: r.private });
    }
    if (c.unavailable) return send(res, 404, {});
    if (path === "/api/contrib/lookup" && M === "GET") {
      const hit = c.lookups[q.get("url") ?? ""];
      return hit ? send(res, 200, hit) : send(res, 404, { detail: "Couldn't read that link." });
    }
    if (path === "/api/contrib/submit" && M === "POST") {
      const it = {
        id: `c${++c.seq}`,
        kind: b.kind,
        status: "pending",
        series_id: b.series_id ?? null,
        series_title: b.series_title ?? b.fields?.title ?? null,
        fields: b.fields ?? {},
        points: 0,
        reason: null,
        created: new Date().toISOString(),
        by: nameOf(who),
        link: b.link ?? null,
        note: b.note ?? null,
        owner: who,
      };
      c.items.unshift(it);
      return send(res, 200, pub(it));
    }
    if (path === "/api/contrib/mine" && M === "GET") {
      const own = c.items.filter((it) => it.owner === who);
      const pts = own.reduce((n, it) => n + (it.points ?? 0), 0);
      return send(res, 200, { items: own.map(pub), admin: c.admins.has(who), max_pending: 10, month: { points: pts }, all: { points: pts } });
    }
    if (path === "/api/contrib/queue" && M === "GET") {
      if (!c.admins.has(who)) return send(res, 403, { detail: "Reviewers only." });
      return send(res, 200, { items: c.items.filter((it) => it.status === "pending").map(pub) });
    }
    const item = /^\/api\/contrib\/item\/([^/]+)(\/review)?$/.exec(path);
    if (item) {
      const it = c.items.find((x) => x.id === decodeURIComponent(item[1]));
      if (!it) return send(res, 404, { detail: "No such contribution." });
      if (!item[2] && M === "DELETE") {
        if (it.owner !== who || it.status !== "pending") return send(res, 409, { detail: "Only your own pending contributions can be withdrawn." });
        c.items.splice(c.items.indexOf(it), 1);
        return send(res, 204);
      }
      if (item[2] && M === "POST") {
        if (!c.admins.has(who)) return send(res, 403, { detail: "Reviewers only." });
        const fields = b.fields && typeof b.fields === "object" ? b.fields : it.fields;
        it.reason = b.reason ?? null;
        if (b.action === "approve") {
          it.status = "approved";
          it.points = it.kind === "new" ? 10 : 3;
          it.fields = fields;
          if (it.kind === "new") c.overlay.added.push({ id: `contrib-${it.id}`, title: fields.title, contributor: it.by, ...fields });
          else c.overlay.edits[String(it.series_id)] = { ...(c.overlay.edits[String(it.series_id)] ?? {}), ...fields };
        } else it.status = "rejected";
        return send(res, 204);
      }
    }
    return send(res, 404, { detail: "Not found." });
  }

  const server = createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", async () => {
      const u = new URL(req.url, "http://127.0.0.1");
      const body = Buffer.concat(chunks).toString("utf8");
      const from = req.headers.origin;
      if (from && LOOPBACK.test(from)) {
        res.setHeader("Access-Control-Allow-Origin", from);
        res.setHeader("Access-Control-Allow-Headers", "Authorization, Content-Type, Accept");
        res.setHeader("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
        res.setHeader("Vary", "Origin");
      }
      if (req.method === "OPTIONS") return send(res, 204);
      log.push({ method: req.method, path: u.pathname, query: u.search, headers: { ...req.headers }, body, at: Date.now() });
      const f = faults.get(u.pathname);
      if (f && (!f.method || f.method === req.method) && (f.times ?? Infinity) > 0) {
        f.times = (f.times ?? Infinity) - 1;
        if (f.delay) await new Promise((r) => setTimeout(r, f.delay));
        if (f.status || f.noContent || f.html) {
          const status = f.noContent ? 204 : (f.status ?? 200);
          if (status === 204) return send(res, 204);
          if (f.html) return send(res, status, "<!doctype html><h1>Bad gateway</h1>");
          return send(res, status, f.detail !== undefined ? { detail: f.detail } : {}, status === 429 ? { "Retry-After": "1" } : {});
        }
      }
      try {
        await route(req, res, u.pathname, u.searchParams, body);
      } catch (err) {
        send(res, 500, { detail: String(err) });
      }
    });
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, host, resolve);
  });
  const bound = server.address().port;
  origin = `http://127.0.0.1:${bound}`;

  return {
    origin,
    port: bound,
    user,
    log,
    state,
    links,
    fault(path, spec) {
      faults.set(path, { ...spec });
    },
    clearFaults() {
      faults.clear();
    },
    approve,
    expire,
    // A token of the account, as a finished desktop link gives it.
    grant(id = user.id) {
      const t = "desk-" + randomBytes(12).toString("hex");
      tokens.set(t, id);
      return t;
    },
    stop() {
      return new Promise((r) => {
        server.closeAllConnections?.();
        server.close(() => r());
      });
    },
  };
}

// The sign-in script's own server: `/auth.js` with CORS for loopback pages.
export async function startAuthScriptServer({ port = 0, accountOrigin }) {
  const script = authScript(accountOrigin);
  const server = createServer((req, res) => {
    const from = req.headers.origin;
    if (from && LOOPBACK.test(from)) res.setHeader("Access-Control-Allow-Origin", from);
    if (new URL(req.url, "http://127.0.0.1").pathname !== "/auth.js") {
      res.writeHead(404);
      return res.end();
    }
    res.writeHead(200, { "Content-Type": "text/javascript; charset=utf-8" });
    res.end(script);
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", resolve);
  });
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    integrity: integrityOf(script),
    stop: () => new Promise((r) => server.close(() => r())),
  };
}

// A catalog of `n` series for tests and benchmarks: titles, authors, genres,
// statuses and volume counts that vary with the index.
export function generateCatalog(n, { plans = false } = {}) {
  const genres = ["Action", "Drama", "Comedy", "Romance", "Fantasy", "Mystery", "Horror", "Sports", "Slice of Life", "Sci-Fi"];
  const words = ["Blue", "Harbor", "Night", "Garden", "Iron", "Tale", "Moon", "River", "Crown", "Echo", "Silent", "Storm", "Paper", "Star"];
  const index = [];
  const planTable = {};
  // A word of its own per record, so titles stay unique without a number.
  const own = (i) => {
    let s = "";
    for (let k = i + 1; k > 0; k = Math.floor((k - 1) / 26)) s = String.fromCharCode(97 + ((k - 1) % 26)) + s;
    return s[0].toUpperCase() + s.slice(1) + "ra";
  };
  for (let i = 0; i < n; i++) {
    const w = (k) => words[(i * 7 + k * 13 + Math.floor(i / words.length)) % words.length];
    const vols = 1 + (i % 30);
    index.push({
      id: String(i + 1),
      title: `${w(0)} ${w(1)} ${own(i)}`,
      titleRomaji: `${w(2)} no ${own(i)}`,
      altTitles: [`${own(i)} ${w(1)} ${w(0)}`],
      author: `Author ${i % 997}`,
      status: i % 3 ? "Completed" : "Ongoing",
      genres: [genres[i % genres.length], genres[(i * 3 + 1) % genres.length]],
      vols,
      chaps: vols * 8,
      coverImage: `https://uploads.mangadex.org/covers/${i}/cover.jpg`,
    });
    if (plans) planTable[String(i + 1)] = Array.from({ length: vols }, (_, v) => ({ n: v + 1, chapters: Array.from({ length: 8 }, (_, c) => v * 8 + c + 1), count: 8, sizeBytes: 0 }));
  }
  return { index, plans: planTable };
}
