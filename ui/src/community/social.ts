// Pure parts of following, the Social screen and the rankings.
import { idOf, matchFileTitle, normalizeTitle, type CatalogSeries } from "../catalog";

export interface PopularEntry {
  key: string;
  readers: number;
  searches: number;
}

export const popularScore = (e: { readers: number; searches: number }) => e.readers * 3 + e.searches;

// The 7-day list unless it is short (under 6) and the 30-day list is longer.
export function pickPopular<T>(week: readonly T[], month: readonly T[]): "week" | "month" {
  return week.length < 6 && month.length > week.length ? "month" : "week";
}

// "<above − value + 1> more to pass #<rank − 1>", or nothing at the top or
// without the row above.
export function passText(rank: number, value: number, above: number | null | undefined): string {
  if (rank <= 1) return "";
  if (above === null || above === undefined) return "";
  return `${(above - value + 1).toLocaleString("en-US")} more to pass #${rank - 1}`;
}

const reported = new Set<string>();

// Reports a Discover search once per title per run.
export function reportPopularSearch(series: { id?: string | number | null; title?: string }, send: (body: { id: string | null; title: string }) => Promise<unknown>): boolean {
  const title = (series.title ?? "").trim();
  if (!title || reported.has(title)) return false;
  reported.add(title);
  void send({ id: series.id === null || series.id === undefined ? null : String(series.id), title }).catch(() => undefined);
  return true;
}

// "1 reader", "3 readers", the number in the user's locale.
export function counted(n: number, one: string, many: string): string {
  return `${n.toLocaleString()} ${n === 1 ? one : many}`;
}

// Following.

export interface Relation {
  following?: boolean;
  followed_by?: boolean;
  friends?: boolean;
}

export interface FollowCounts {
  followers?: number;
  following?: number;
  friends?: number;
}

export type FollowListId = "followers" | "following" | "friends";
export const FOLLOW_LISTS: { id: FollowListId; tab: string; one: string; many: string }[] = [
  { id: "followers", tab: "Followers", one: "follower", many: "followers" },
  { id: "following", tab: "Following", one: "following", many: "following" },
  { id: "friends", tab: "Friends", one: "friend", many: "friends" },
];

export function followLabel(r: Relation | undefined): string {
  if (r?.following) return "Following";
  if (r?.followed_by) return "Follow back";
  return "Follow";
}

export function relationChip(r: Relation | undefined): string {
  if (r?.friends) return "Friends";
  if (r?.followed_by) return "Follows you";
  return "";
}

export function followStatus(r: Relation | undefined, username: string): string {
  if (r?.friends) return `You and ${username} are now friends.`;
  if (r?.following) return `You're following ${username}.`;
  return `You stopped following ${username}.`;
}

// A row after a follow change: `following` from the answer; on the own
// lists `friend` too (on another reader's lists it is about that reader).
export function applyFollow<T extends { username: string; following?: boolean; friend?: boolean }>(rows: readonly T[], name: string, r: Relation, ownLists: boolean): T[] {
  return rows.map((row) => (row.username === name ? { ...row, following: !!r.following, ...(ownLists ? { friend: !!r.friends } : {}) } : row));
}

export const EMPTY_LIST: Record<FollowListId, string> = {
  friends: "No friends yet. Readers who follow each other are friends.",
  followers: "No followers yet.",
  following: "Not following anyone yet.",
};

export interface FollowNotice {
  kind?: string;
  username: string;
  at: number;
}

export const NOTICED_KEY = "varnel.follows.noticed";

export interface NoticeDeps {
  get(key: string): string | null;
  set(key: string, value: string): void;
  load(since: number): Promise<{ notices?: FollowNotice[]; now?: number }>;
  log(type: string, fields: Record<string, unknown>): void;
  toast(text: string, action: { label: string; username: string }): void;
  reloadProfile(): void;
  now(): number;
}

export function noticeText(notices: readonly FollowNotice[]): string {
  const first = notices[0];
  const head = first.kind === "friend" ? `${first.username} followed you back. You're friends now.` : `${first.username} started following you.`;
  return notices.length > 1 ? `${head} (+${notices.length - 1} more in the bell)` : head;
}

// One check; the first on this computer only stores the service's time.
export async function checkFollowNotices(d: NoticeDeps): Promise<void> {
  const raw = d.get(NOTICED_KEY);
  const first = raw === null;
  const old = Number(raw);
  const since = Number.isFinite(old) && old > 0 ? old : 0;
  let answer: { notices?: FollowNotice[]; now?: number };
  try {
    answer = await d.load(since);
  } catch {
    return;
  }
  const all = (Array.isArray(answer?.notices) ? answer.notices : []).filter((n) => n && typeof n.username === "string");
  let mark = since;
  for (const n of all) if (typeof n.at === "number" && n.at > mark) mark = n.at;
  if (first) mark = Math.max(mark, typeof answer?.now === "number" ? answer.now : d.now());
  d.set(NOTICED_KEY, String(mark));
  if (first || !all.length) return;
  // the log puts its newest on top: the answer's first ends up first
  for (const n of [...all].reverse()) d.log(n.kind === "friend" ? "friended" : "followed", { title: n.username, username: n.username });
  d.toast(noticeText(all), { label: all[0].kind === "friend" ? "View profile" : "See profile", username: all[0].username });
  d.reloadProfile();
}

// Relative times ("Active <time>").
export function relativeTime(at: number, now: number): string {
  const m = Math.max(1, Math.round((now - at) / 60000));
  if (m < 60) return `${m} min ago`;
  const h = Math.round(m / 60);
  if (h < 24) return `${h} ${h === 1 ? "hour" : "hours"} ago`;
  const d = Math.round(h / 24);
  return d === 1 ? "yesterday" : `${d} days ago`;
}

// Popular series.

export interface PopularRow {
  id?: string | number | null;
  title?: string;
  readers?: number;
  searches?: number;
}

export interface PopularItem {
  key: string;
  title: string;
  series: CatalogSeries | null;
  readers: number;
  searches: number;
  score: number;
}

export function matchSeries(row: { id?: string | number | null; title?: string }, catalog: readonly CatalogSeries[], near: boolean): CatalogSeries | null {
  if (!catalog.length) return null;
  const id = row.id === null || row.id === undefined ? "" : String(row.id);
  if (id) {
    const s = catalog.find((x) => idOf(x) === id);
    if (s) return s;
  }
  const title = row.title ?? "";
  if (!title) return null;
  const key = normalizeTitle(title);
  const byKey = key ? catalog.find((x) => normalizeTitle(x.title ?? "") === key) : undefined;
  if (byKey) return byKey;
  return matchFileTitle(title, catalog, false) ?? (near ? matchFileTitle(title, catalog, true) : null);
}

// Rows of one answer matched to the catalog, the same series merged, by score.
export function mergePopular(rows: readonly PopularRow[], catalog: readonly CatalogSeries[]): PopularItem[] {
  const out = new Map<string, PopularItem>();
  for (const r of rows) {
    const s = matchSeries(r, catalog, true);
    if (catalog.length && !s) continue;
    const key = s ? `id:${idOf(s)}` : `t:${normalizeTitle(r.title ?? "")}`;
    const have = out.get(key) ?? { key, title: s?.title ?? r.title ?? "", series: s, readers: 0, searches: 0, score: 0 };
    have.readers += Number(r.readers) || 0;
    have.searches += Number(r.searches) || 0;
    have.score = popularScore(have);
    out.set(key, have);
  }
  return [...out.values()].sort((a, b) => b.score - a.score);
}

export function popularStats(e: { readers: number; searches: number }): string {
  const parts: string[] = [];
  if (e.readers) parts.push(counted(e.readers, "reader", "readers"));
  if (e.searches) parts.push(counted(e.searches, "search", "searches"));
  return parts.join(" · ");
}

export const popularBar = (score: number, lead: number) => `${Math.max(4, Math.round((score / Math.max(1, lead)) * 100))}%`;

// Rankings.

export type BoardId = "chapters" | "completed" | "streak" | "days" | "points" | "new" | "edits" | "badges";
export interface Board {
  id: BoardId;
  group: "Reading" | "Catalog" | "Badges";
  name: string;
  one: string;
  many: string;
  periods: boolean;
  source: "reading" | "contributions";
  empty: string;
}

export const BOARDS: Board[] = [
  { id: "chapters", group: "Reading", name: "Most read", one: "chapter", many: "chapters", periods: true, source: "reading", empty: "Nobody's on this board yet. Read a few chapters and you could be first." },
  { id: "completed", group: "Reading", name: "Most finished", one: "series", many: "series", periods: false, source: "reading", empty: "Nobody has finished a series yet." },
  { id: "streak", group: "Reading", name: "Longest streak", one: "day", many: "days", periods: false, source: "reading", empty: "No reading streaks yet. Read two days in a row to start one." },
  { id: "days", group: "Reading", name: "Most days read", one: "day", many: "days", periods: true, source: "reading", empty: "Nobody has read on a day here yet. One chapter is enough to count a day." },
  { id: "points", group: "Catalog", name: "Top contributors", one: "pt", many: "pts", periods: true, source: "contributions", empty: "No approved contributions yet. Add a series in Requests → Contribute." },
  { id: "new", group: "Catalog", name: "Most series added", one: "series", many: "series", periods: true, source: "contributions", empty: "No series added yet." },
  { id: "edits", group: "Catalog", name: "Most fixes", one: "fix", many: "fixes", periods: true, source: "contributions", empty: "No corrections yet." },
  { id: "badges", group: "Badges", name: "Most badges", one: "badge", many: "badges", periods: false, source: "reading", empty: "Nobody has a badge yet. See which ones you can earn on your profile." },
];

export const boardOf = (id: string | undefined): Board => BOARDS.find((b) => b.id === id) ?? BOARDS[0];

export type Period = "month" | "all";
export const periodOf = (b: Board, p: Period): Period => (b.periods ? p : "all");
export const periodWord = (p: Period) => (p === "month" ? "This month" : "All time");

export interface RankRow {
  rank: number;
  name: string;
  image_url?: string | null;
  value: number;
  has_profile?: boolean;
  above?: number | null;
}

export interface RankAnswer {
  rows: RankRow[];
  me: RankRow | null;
}

// Contribution leaderboard rows as ranking rows of one board.
export function contributionRows(rows: readonly Record<string, unknown>[], board: Board): RankRow[] {
  return rows.map((r, i) => ({
    rank: typeof r.rank === "number" ? r.rank : i + 1,
    name: String(r.name ?? ""),
    image_url: typeof r.image_url === "string" ? r.image_url : null,
    value: Number(r[board.id]) || 0,
    has_profile: !!r.has_profile,
  }));
}

export const sameName = (a: string | null | undefined, b: string | null | undefined) => !!a && !!b && a.toLowerCase() === b.toLowerCase();

// A Social board's foot: the viewer below the five, or a line.
export function boardFoot(answer: RankAnswer, username: string, signedIn: boolean): { row: RankRow; pass: string } | { text: string } | null {
  const top = answer.rows.slice(0, 5);
  const inTop = top.some((r) => sameName(r.name, username) || (!!answer.me && sameName(r.name, answer.me.name)));
  if (answer.me && !inTop) return { row: answer.me, pass: passText(answer.me.rank, answer.me.value, answer.me.above) };
  if (!signedIn) return { text: "sign-in" };
  if (!inTop && username) return { text: "You're not on this board yet." };
  return null;
}

// The rankings dialog's "Your place".
export function yourPlace(answer: RankAnswer, username: string): { row: RankRow; note: string } | null {
  const row = answer.rows.find((r) => sameName(r.name, username)) ?? answer.me;
  if (!row) return null;
  if (row.rank === 1) return { row, note: "You're leading" };
  const higher = answer.rows.find((r) => r.rank === row.rank - 1);
  const above = higher ? higher.value : row.above;
  return { row, note: passText(row.rank, row.value, above) };
}

export const rankBar = (value: number, first: number) => `${Math.max(2, (value / Math.max(1, first)) * 100)}%`;

// The section chip that is current: the last whose top is at or above 80 px
// below the scroller's top; at the very bottom, the last one.
export function currentSection(tops: readonly number[], atBottom: boolean): number {
  if (!tops.length) return -1;
  if (atBottom) return tops.length - 1;
  let cur = 0;
  tops.forEach((t, i) => {
    if (t <= 80) cur = i;
  });
  return cur;
}
