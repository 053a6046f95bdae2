// Screen state that outlives the library screen's component: the pane keeps
// its search, filters, selection and scroll position while another view shows.
import { useEffect, useReducer } from "react";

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

// useReducer whose state survives unmounting under `key`.
export function useKeptReducer<S, A>(key: string, reducer: (s: S, a: A) => S, init: () => S): [S, (a: A) => void] {
  const [state, dispatch] = useReducer(reducer, undefined, () => (kept.has(key) ? (kept.get(key) as S) : init()));
  useEffect(() => {
    kept.set(key, state);
  }, [key, state]);
  return [state, dispatch];
}
