// The library list and roots as the shell sees them. The library store feeds
// them; the shell reads them (an opened file outside the library becomes a
// temporary entry held by the shell itself).
import { useSyncExternalStore } from "react";

export interface ShellSeries {
  id: string;
  title: string;
  path: string;
  offline?: boolean;
  coverImage?: string | null;
  coverFallback?: string | null;
  [field: string]: unknown;
}

let entries: ShellSeries[] = [];
let roots: string[] = [];
const subs = new Set<() => void>();

export const shellLibrary = {
  entries: () => entries,
  roots: () => roots,
  setRoots(next: string[]) {
    roots = next;
  },
  setEntries(next: ShellSeries[]) {
    entries = next;
    for (const fn of [...subs]) fn();
  },
  subscribe(fn: () => void): () => void {
    subs.add(fn);
    return () => subs.delete(fn);
  },
};

export function useShellLibrary(): ShellSeries[] {
  return useSyncExternalStore(shellLibrary.subscribe, shellLibrary.entries, shellLibrary.entries);
}
