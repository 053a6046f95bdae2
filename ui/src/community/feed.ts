// When the news is fetched: at start and on focus when the last fetch is
// over 5 minutes old, and every 30 minutes. The account service's GET
// /api/news comes through the source the account module sets.
import { normalizeNews, storeNews } from "./news";

export const STALE_MS = 5 * 60_000;
export const EVERY_MS = 30 * 60_000;

// Answers the parsed body of GET /api/news, or throws on a non-success answer.
export type NewsSource = () => Promise<unknown>;

let source: NewsSource | null = null;
let lastFetch = 0;

// A source set while the news is on view is asked at once when stale.
export function setNewsSource(fn: NewsSource | null): void {
  source = fn;
  if (fn && stop && newsIsStale()) void fetchNews();
}

export async function fetchNews(now = Date.now()): Promise<void> {
  if (!source) return;
  lastFetch = now;
  let answer: unknown;
  try {
    answer = await source();
  } catch {
    // the cached items stay
    return;
  }
  storeNews(normalizeNews(answer));
}

export const newsIsStale = (now = Date.now()): boolean => lastFetch === 0 || now - lastFetch > STALE_MS;

let stop: (() => void) | null = null;

export function startNewsSchedule(): () => void {
  if (stop) return stop;
  if (newsIsStale()) void fetchNews();
  const timer = setInterval(() => void fetchNews(), EVERY_MS);
  const onFocus = () => newsIsStale() && void fetchNews();
  window.addEventListener("focus", onFocus);
  stop = () => {
    clearInterval(timer);
    window.removeEventListener("focus", onFocus);
    stop = null;
  };
  return stop;
}

// tests only
export function resetNewsScheduleForTesting(): void {
  stop?.();
  lastFetch = 0;
  source = null;
}
