// The library's series list and roots, shared by every screen. The library
// store feeds it; the shell, the series screen and the reader read it (an
// opened file outside the library becomes a temporary record of the shell).
import type { SeriesRecord } from "./series";
import { createStore, useStore } from "./store";

const entries = createStore<SeriesRecord[]>([]);
let roots: string[] = [];
let rootsSet = false;
const rootsHandlers = new Set<(roots: string[]) => void>();

export const libraryList = {
  entries: entries.get,
  roots: () => roots,
  setRoots(next: string[]) {
    const changed = rootsSet && next.join("\n") !== roots.join("\n");
    roots = next;
    rootsSet = true;
    if (changed) for (const fn of [...rootsHandlers]) fn(next);
  },
  // Changes of the folder list after it was first set.
  onRootsChanged(fn: (roots: string[]) => void): () => void {
    rootsHandlers.add(fn);
    return () => {
      rootsHandlers.delete(fn);
    };
  },
  setEntries: (next: SeriesRecord[]) => entries.set(next),
  subscribe: entries.subscribe,
};

export function useLibraryList(): SeriesRecord[] {
  return useStore(entries);
}

// A series was scanned again: whatever is cached for its path is stale.
const rescanHandlers = new Set<(path: string) => void>();
export function onSeriesRescanned(fn: (path: string) => void): () => void {
  rescanHandlers.add(fn);
  return () => {
    rescanHandlers.delete(fn);
  };
}
export function seriesRescanned(path: string): void {
  for (const fn of [...rescanHandlers]) fn(path);
}
