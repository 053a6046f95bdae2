// Screen state that outlives the library screen's component: the pane keeps
// its search, filters, selection and scroll position while another view shows.
import { useCallback, useState } from "react";

const kept = new Map<string, unknown>();

export function keptValue<T>(key: string, init: T): T {
  return kept.has(key) ? (kept.get(key) as T) : init;
}

export function setKeptValue(key: string, value: unknown): void {
  kept.set(key, value);
}

export function forgetKept(): void {
  kept.clear();
}

// useState whose value survives unmounting under `key`.
export function useKept<T>(key: string, init: () => T): [T, (next: T | ((old: T) => T)) => void] {
  const [value, setValue] = useState<T>(() => (kept.has(key) ? (kept.get(key) as T) : init()));
  const set = useCallback(
    (next: T | ((old: T) => T)) => {
      setValue((old) => {
        const v = typeof next === "function" ? (next as (o: T) => T)(old) : next;
        kept.set(key, v);
        return v;
      });
    },
    [key],
  );
  return [value, set];
}
