// The library list as the shell sees it. The library store feeds it; the
// shell only reads entries and adds a temporary one for an opened file.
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
const subs = new Set<() => void>();

export const shellLibrary = {
  entries: () => entries,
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
