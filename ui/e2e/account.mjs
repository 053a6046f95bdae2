// A fake account service on 127.0.0.1 for tests: the desktop link, sync of
// progress, settings and downloads, a request log, per-path faults, CORS
// for loopback pages, a fake sign-in script and the desktop-login page.
// State lives in memory and goes with the process.
import { createHash, randomBytes } from "node:crypto";
import { createServer } from "node:http";

const LOOPBACK = /^http:\/\/127\.0\.0\.1(:\d+)?$/;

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
    // The catalog: index records, plans by id, the updates feed.
    catalog: { index: [], plans: {}, updates: {} },
    collections: { status: {}, collections: [], updatedAt: 0 },
    follows: [],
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

  function approve(code) {
    const l = links.get(code);
    if (!l) return false;
    l.status = "approved";
    l.token = "desk-" + randomBytes(12).toString("hex");
    tokens.set(l.token, user.id);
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
      return send(res, 200, { status: "approved", token: l.token, user });
    }
    if (M === "POST" && path === "/api/desktop/exchange") {
      const l = links.get(String(json().code ?? "").trim());
      if (!l || l.status !== "approved") return send(res, 400, { detail: "That desktop code is invalid or expired." });
      return send(res, 200, { token: l.token, user });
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
    if (M === "GET" && path === "/api/covers") return send(res, 200, { matched: false, covers: {} });
    if (path.startsWith("/api/")) {
      if (!authed(req)) return send(res, 401, { detail: "Not signed in." });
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
      if (path === "/api/downloads" && M === "GET") return send(res, 200, { items: state.downloads });
      if (path === "/api/downloads" && M === "POST") {
        state.downloads.unshift(json());
        return send(res, 200, { ok: true });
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
