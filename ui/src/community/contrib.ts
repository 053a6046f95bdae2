// The request board and contribution calls of the account service, the
// failure wording of contribution calls, and the periodic check that
// reports reviewers' decisions on the user's contributions.
import { accountBase, accountRequest, accountStore, addSignInEffect } from "../account";
import { catalogState } from "../catalog";
import { readRaw, writeRaw } from "../model/settings";
import { logNotification } from "../model/notificationLog";
import type { PushToast } from "../model/notices";

export type FieldKey = "title" | "altTitles" | "author" | "status" | "volumes" | "chapters" | "genres" | "coverImage" | "description" | "volumePlan";

export const FIELDS: { key: FieldKey; label: string }[] = [
  { key: "title", label: "Title" },
  { key: "altTitles", label: "Other titles" },
  { key: "author", label: "Author" },
  { key: "status", label: "Status" },
  { key: "volumes", label: "Volumes" },
  { key: "chapters", label: "Chapters" },
  { key: "genres", label: "Genres" },
  { key: "coverImage", label: "Cover image" },
  { key: "description", label: "Description" },
  { key: "volumePlan", label: "Chapters in each volume" },
];

export const SERIES_STATUSES = ["Ongoing", "Completed", "Hiatus", "Cancelled"];
export const KIND_POINTS = { new: 10, edit: 3 } as const;

export interface WirePlanRow {
  n: number;
  chapters: (number | string)[];
}

export type Fields = Partial<{
  title: string;
  altTitles: string[];
  author: string;
  status: string;
  volumes: number;
  chapters: number;
  genres: string[];
  coverImage: string;
  description: string;
  volumePlan: WirePlanRow[];
}>;

export interface ContributionItem {
  id: string;
  kind: "new" | "edit";
  status: "pending" | "approved" | "rejected" | string;
  series_id?: string | number | null;
  series_title?: string | null;
  fields?: Fields;
  points?: number;
  reason?: string | null;
  created?: string;
  by?: string;
  link?: string | null;
  note?: string | null;
}

export interface MyContributions {
  items: ContributionItem[];
  admin: boolean;
  max_pending: number;
  month: { points?: number; rank?: number | null };
  all: { points?: number; rank?: number | null };
}

export interface RequestItem {
  id: string;
  type: string;
  title: string;
  body?: string | null;
  status: string;
  created?: string | number;
  created_at?: string | number;
  mine?: boolean;
  private?: boolean;
}

export const UNAVAILABLE = "Contributions aren't available right now. Try again later.";
const BARE = new Set(["HTTP 404", "HTTP 405", "HTTP 502", "HTTP 503", "HTTP 504"]);

// The message a failed contribution call shows.
export function contribFailure(err: unknown): Error {
  if (err instanceof SyntaxError) return new Error(UNAVAILABLE);
  const msg = err instanceof Error ? err.message : String(err ?? "");
  return new Error(BARE.has(msg) ? UNAVAILABLE : msg);
}

export interface Api {
  request<T>(path: string, opts?: { method?: string; body?: string }): Promise<T | undefined>;
}

const live: Api = { request: (p, o) => accountRequest(p, o) };

async function contrib<T>(api: Api, path: string, opts?: { method?: string; body?: string }): Promise<T | undefined> {
  try {
    return await api.request<T>(path, opts);
  } catch (e) {
    throw contribFailure(e);
  }
}

const post = (body: unknown) => ({ method: "POST", body: JSON.stringify(body) });

export async function sendRequest(r: { type: string; title: string; body: string; private: boolean }, api = live): Promise<RequestItem> {
  const body = r.body.trim();
  const item = await api.request<RequestItem>("/api/requests", post({ type: r.type, title: r.title.trim(), body: body || null, private: r.private }));
  return { ...(item as RequestItem), mine: true };
}

const requestsOf = (v: { requests?: RequestItem[] } | undefined) => (Array.isArray(v?.requests) ? v.requests : []);

// Mine and all together; when "all" fails, the user's own take its place.
export async function loadBoard(api = live): Promise<RequestItem[]> {
  const mineP = api.request<{ requests?: RequestItem[] }>("/api/requests/mine");
  const allP = api.request<{ requests?: RequestItem[] }>("/api/requests/all");
  const [mine, all] = await Promise.allSettled([mineP, allP]);
  if (mine.status === "rejected") throw new Error((mine.reason as Error)?.message || "Could not load your requests.");
  if (all.status === "fulfilled") return requestsOf(all.value);
  const again = await api.request<{ requests?: RequestItem[] }>("/api/requests/mine");
  return requestsOf(again).map((r) => ({ ...r, mine: true }));
}

export async function setRequestPrivacy(id: string, on: boolean, api = live): Promise<boolean> {
  const v = await api.request<{ private?: boolean }>(`/api/requests/${encodeURIComponent(id)}/privacy`, post({ private: on }));
  return !!v?.private;
}

export interface Submission {
  kind: "new" | "edit";
  seriesId: string | null;
  seriesTitle: string | null;
  fields: Fields;
  link: string | null;
  note: string | null;
}

export async function submitContribution(s: Submission, api = live): Promise<ContributionItem> {
  const item = await contrib<ContributionItem>(
    api,
    "/api/contrib/submit",
    post({ kind: s.kind, series_id: s.seriesId, series_title: s.seriesTitle, fields: s.fields, link: s.link || null, note: s.note || null }),
  );
  if (!item) throw new Error(UNAVAILABLE);
  return item;
}

export async function lookupLink(url: string, api = live): Promise<{ source: string; fields: Fields }> {
  const v = await contrib<{ source?: string; fields?: Fields }>(api, `/api/contrib/lookup?url=${encodeURIComponent(url)}`);
  return { source: v?.source ?? "", fields: v?.fields ?? {} };
}

export async function myContributions(api = live): Promise<MyContributions> {
  const v = await contrib<Partial<MyContributions>>(api, "/api/contrib/mine");
  return {
    items: Array.isArray(v?.items) ? v.items : [],
    admin: v?.admin === true,
    max_pending: typeof v?.max_pending === "number" ? v.max_pending : 10,
    month: v?.month ?? {},
    all: v?.all ?? {},
  };
}

export const EMPTY_MINE: MyContributions = { items: [], admin: false, max_pending: 10, month: {}, all: {} };

export const withdrawContribution = (id: string, api = live) => contrib<void>(api, `/api/contrib/item/${encodeURIComponent(id)}`, { method: "DELETE" }).then(() => undefined);

export async function reviewQueue(api = live): Promise<ContributionItem[]> {
  const v = await contrib<{ items?: ContributionItem[] }>(api, "/api/contrib/queue");
  return Array.isArray(v?.items) ? v.items : [];
}

export async function reviewContribution(id: string, action: "approve" | "reject", reason: string, fields?: Fields, api = live): Promise<void> {
  const body: Record<string, unknown> = { action, reason: reason.trim() || null };
  if (fields && action === "approve") body.fields = fields;
  await contrib<void>(api, `/api/contrib/item/${encodeURIComponent(id)}/review`, post(body));
}

// Plain GET of the contributors' leaderboard.
export async function leaderboard(period: "all" | "month", board: "points" | "new" | "edits", doFetch: typeof fetch = fetch): Promise<unknown[]> {
  const by = board === "points" ? "" : `&by=${board}`;
  const res = await doFetch(`${await accountBase()}/api/contrib/leaderboard?period=${period === "all" ? "all" : "month"}${by}`, {
    headers: { accept: "application/json" },
    cache: "no-store",
  });
  if (!res.ok) throw new Error(`http ${res.status}`);
  const v = (await res.json()) as { rows?: unknown[] };
  return Array.isArray(v?.rows) ? v.rows : [];
}

export const SEEN_KEY = "varnel.contrib.seen";

export interface DecisionDeps {
  load(): Promise<MyContributions>;
  get(key: string): string | null;
  set(key: string, value: string): void;
  log(type: string, fields: Record<string, unknown>): void;
  toast: PushToast;
  refreshCatalog(): void;
}

// One decision check; the first on this computer only stores what it saw.
export async function checkDecisions(d: DecisionDeps): Promise<void> {
  let mine: MyContributions;
  try {
    mine = await d.load();
  } catch {
    return;
  }
  const raw = d.get(SEEN_KEY);
  let seen: Record<string, string> | null = null;
  try {
    const v: unknown = raw === null ? null : JSON.parse(raw);
    seen = v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, string>) : raw === null ? null : {};
  } catch {
    seen = {};
  }
  const map: Record<string, string> = {};
  for (const it of mine.items) map[String(it.id)] = it.status;
  const decided = seen ? mine.items.filter((it) => it.status !== "pending" && seen[String(it.id)] !== it.status) : [];
  d.set(SEEN_KEY, JSON.stringify(map));
  let approved = false;
  for (const it of decided) {
    const title = it.series_title || it.fields?.title || "";
    const points = it.points ?? 0;
    const reason = it.reason ?? "";
    const ok = it.status === "approved";
    approved ||= ok;
    d.log(ok ? "contribApproved" : "contribDeclined", { title, points, reason });
    if (ok) d.toast(`“${title}” was approved: +${points} pts.`, "success");
    else d.toast(reason ? `“${title}” wasn't approved: ${reason}` : `“${title}” wasn't approved.`, "info");
  }
  if (approved) d.refreshCatalog();
}

export const CHECK_EVERY_MS = 30 * 60_000;

let stopTimer: (() => void) | null = null;
let startedChecks = false;

// Runs the check at sign-in and every 30 minutes while signed in.
export function startContributions(toast: PushToast): () => void {
  const deps: DecisionDeps = {
    load: () => myContributions(),
    get: readRaw,
    set: writeRaw,
    log: (type, fields) => void logNotification(type, fields),
    toast,
    refreshCatalog: () => void catalogState().refreshCatalog(),
  };
  const begin = () => {
    stopTimer?.();
    void checkDecisions(deps);
    const t = setInterval(() => void checkDecisions(deps), CHECK_EVERY_MS);
    stopTimer = () => clearInterval(t);
  };
  const stop = () => {
    stopTimer?.();
    stopTimer = null;
  };
  if (startedChecks) return () => {};
  startedChecks = true;
  const off = addSignInEffect({ signedIn: begin, signedOut: stop });
  if (accountStore.get().user && !stopTimer) begin();
  return () => {
    off();
    stop();
    startedChecks = false;
  };
}
