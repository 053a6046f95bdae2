// How the next opening of the Requests screen starts: the tab, a request
// title or type, a series to fix or a new series' title.
export interface RequestsOpening {
  tab?: "requests" | "contribute";
  title?: string;
  type?: "series" | "feature" | "bug";
  fixId?: string;
  newTitle?: string;
}

let next: RequestsOpening = {};
let version = 0;
const listeners = new Set<() => void>();

// The screen starts afresh on each opening so the new prefill applies.
export function setRequestsOpening(o: RequestsOpening): void {
  next = o;
  version++;
  for (const l of [...listeners]) l();
}

export const openingVersion = (): number => version;
export function onOpening(fn: () => void): () => void {
  listeners.add(fn);
  return () => void listeners.delete(fn);
}

export function takeRequestsOpening(): RequestsOpening {
  const o = next;
  next = {};
  return o;
}

// A render may run again before it commits: it reads the opening, and the
// committed page clears it (unless a newer one came meanwhile).
export const peekRequestsOpening = (): RequestsOpening => next;
export function clearRequestsOpening(o: RequestsOpening): void {
  if (next === o) next = {};
}
