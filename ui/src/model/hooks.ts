// Handlers that other modules install for window-wide backend events the
// application component receives.
export const shellHooks: {
  deepLink: ((url: string) => void) | null;
  // The reader's chapter step, for the controller's chapter buttons.
  readerChapter: ((delta: 1 | -1) => void) | null;
  music: ((payload: unknown) => void) | null;
} = { deepLink: null, readerChapter: null, music: null };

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
