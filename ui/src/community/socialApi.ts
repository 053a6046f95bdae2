// Requests of following, reader search, Social and the rankings.
import { accountBase, accountGet, accountRequest, serviceFetch } from "../account";
import type { FollowCounts, FollowListId, FollowNotice, Period, PopularRow, RankAnswer, RankRow, Relation } from "./social";

const enc = encodeURIComponent;

export interface FollowAnswer {
  relation: Relation;
  counts?: FollowCounts;
}

export async function setFollow(username: string, on: boolean): Promise<FollowAnswer> {
  const a = await accountRequest<FollowAnswer>(`/api/profile/follow/${enc(username)}`, { method: on ? "PUT" : "DELETE" });
  return { relation: a?.relation ?? {}, counts: a?.counts };
}

export interface FollowRow {
  username: string;
  image_url?: string;
  private?: boolean;
  you?: boolean;
  friend?: boolean;
  following?: boolean;
  follows_you?: boolean;
}

export interface FollowList {
  rows: FollowRow[];
  total: number;
}

async function detailOr(res: Response): Promise<string> {
  try {
    const v = (await res.json()) as { detail?: unknown };
    if (typeof v?.detail === "string" && v.detail) return v.detail;
  } catch {
    // no detail
  }
  return `HTTP ${res.status}`;
}

const asList = (v: { rows?: FollowRow[]; total?: number } | undefined): FollowList => {
  const rows = Array.isArray(v?.rows) ? v.rows : [];
  return { rows, total: typeof v?.total === "number" ? v.total : rows.length };
};

// The own lists (username null) or another reader's.
export async function followList(username: string | null, list: FollowListId): Promise<FollowList> {
  if (username === null) return asList(await accountRequest(`/api/profile/me/follows?list=${list}`));
  const res = await accountGet(`/api/profile/u/${enc(username)}/follows?list=${list}`);
  if (!res.ok) throw new Error(await detailOr(res));
  return asList((await res.json()) as { rows?: FollowRow[]; total?: number });
}

export async function followNotices(since: number): Promise<{ notices?: FollowNotice[]; now?: number }> {
  return (await accountRequest(`/api/profile/me/notices?since=${since}`)) ?? {};
}

async function plain<T>(path: string, init: RequestInit = {}): Promise<T> {
  const res = await serviceFetch((await accountBase()) + path, { headers: { accept: "application/json", ...(init.body ? { "Content-Type": "application/json" } : {}) }, ...init });
  if (!res.ok) throw new Error(`HTTP ${res.status}`);
  return (await res.json()) as T;
}

async function optional<T>(path: string): Promise<T> {
  const res = await accountGet(path);
  if (!res.ok) throw new Error(`HTTP ${res.status}`);
  return (await res.json()) as T;
}

export interface SearchResult {
  username: string;
  image_url?: string;
}

export async function searchReaders(q: string): Promise<SearchResult[]> {
  const v = await plain<{ results?: SearchResult[] }>(`/api/profile/search?q=${enc(q)}`);
  return Array.isArray(v?.results) ? v.results : [];
}

export interface OnlineRow {
  username: string;
  image_url?: string;
  reading?: { id?: string | number | null; title?: string } | null;
  friend?: boolean;
  following?: boolean;
  at?: number;
}

export interface OnlineAnswer {
  rows: OnlineRow[];
  recent: OnlineRow[];
}

export async function fetchOnline(): Promise<OnlineAnswer> {
  const v = await optional<Partial<OnlineAnswer>>("/api/profile/online");
  return { rows: Array.isArray(v?.rows) ? v.rows : [], recent: Array.isArray(v?.recent) ? v.recent : [] };
}

export interface PopularAnswer {
  rows: PopularRow[];
  days: number;
}

export async function fetchPopular(days: 7 | 30): Promise<PopularAnswer> {
  const v = await plain<Partial<PopularAnswer>>(days === 7 ? "/api/profile/popular" : `/api/profile/popular?days=${days}`);
  return { rows: Array.isArray(v?.rows) ? v.rows : [], days: typeof v?.days === "number" ? v.days : days };
}

export function sendPopularSearch(body: { id: string | null; title: string }): Promise<unknown> {
  return plain("/api/profile/popular/search", { method: "POST", body: JSON.stringify(body) });
}

export async function fetchRanking(board: string, period: Period): Promise<RankAnswer> {
  const v = await optional<{ rows?: RankRow[]; me?: RankRow | null }>(`/api/profile/rankings?board=${enc(board)}&period=${period}`);
  return { rows: Array.isArray(v?.rows) ? v.rows : [], me: v?.me ?? null };
}
