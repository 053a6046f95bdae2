// The Social screen's sources: kept in memory for the run, fetched when the
// screen shows and every 60 s while it does; a failure keeps the last data.
import { useCallback, useEffect, useSyncExternalStore } from "react";

export const SOCIAL_REFRESH_MS = 60_000;

export interface Source<T> {
  data: T | null;
  error: string;
  loading: boolean;
}

const sources = new Map<string, Source<unknown>>();
const listeners = new Set<() => void>();
const EMPTY: Source<never> = { data: null, error: "", loading: false };

function put(key: string, s: Source<unknown>): void {
  sources.set(key, s);
  for (const l of [...listeners]) l();
}

const running = new Map<string, number>();
export async function loadSource<T>(key: string, load: () => Promise<T>): Promise<void> {
  const n = (running.get(key) ?? 0) + 1;
  running.set(key, n);
  const was = (sources.get(key) ?? EMPTY) as Source<T>;
  put(key, { ...was, loading: true });
  try {
    const data = await load();
    if (running.get(key) === n) put(key, { data, error: "", loading: false });
  } catch (e) {
    if (running.get(key) === n) put(key, { ...((sources.get(key) ?? EMPTY) as Source<T>), error: (e as Error).message || "failed", loading: false });
  }
}

export function readSource<T>(key: string): Source<T> {
  return (sources.get(key) ?? EMPTY) as Source<T>;
}

const subscribe = (fn: () => void) => {
  listeners.add(fn);
  return () => void listeners.delete(fn);
};

// One source; `key` names it (and what it depends on).
export function useSource<T>(key: string, load: () => Promise<T>, active: boolean, tick: number): Source<T> & { retry(): void } {
  const s = useSyncExternalStore(subscribe, () => readSource<T>(key));
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the loader is new on every render; the key names what it loads
  const again = useCallback(() => void loadSource(key, load), [key]);
  useEffect(() => {
    if (!active) return;
    again();
    const t = setInterval(again, SOCIAL_REFRESH_MS);
    return () => clearInterval(t);
  }, [active, again, tick]);
  return { ...s, retry: again };
}

export function resetSocialDataForTesting(): void {
  sources.clear();
  running.clear();
}
