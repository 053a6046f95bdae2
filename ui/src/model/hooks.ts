// Handlers that other modules install for window-wide backend events the
// application component receives.
export interface RemoteCommand {
  action: string;
  value?: unknown;
  id?: string;
  [k: string]: unknown;
}

export const shellHooks: {
  deepLink: ((url: string) => void) | null;
  reader: ((cmd: RemoteCommand) => void) | null;
  music: ((payload: unknown) => void) | null;
} = { deepLink: null, reader: null, music: null };

// The catalog module calls this once it holds series; the shell then
// preloads screens at the next idle moment.
let catalogFilled = false;
const catalogWaiters = new Set<() => void>();
export function catalogBecameNonEmpty(): void {
  if (catalogFilled) return;
  catalogFilled = true;
  for (const fn of [...catalogWaiters]) fn();
  catalogWaiters.clear();
}
export function whenCatalogNonEmpty(fn: () => void): () => void {
  if (catalogFilled) {
    fn();
    return () => {};
  }
  catalogWaiters.add(fn);
  return () => catalogWaiters.delete(fn);
}

// Reader actions of "remote:command"; all but open and autoTurnSecs need the reader shown.
export const READER_ACTIONS = new Set([
  "next",
  "prev",
  "nextChapter",
  "prevChapter",
  "first",
  "last",
  "autoTurn",
  "autoTurnSecs",
  "fullscreen",
  "close",
  "mode",
  "direction",
  "book",
]);
