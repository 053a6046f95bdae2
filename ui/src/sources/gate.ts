// The server gate: every call to the Suwayomi server passes here. When the
// interface turned the managed server off for idleness, the first call that
// may wake it starts it again (concurrent calls share that one wake), and
// each call counts as use of the server.
import { hasBackend, invoke } from "../platform";
import { idleMinutes, isManagedUrl, storedUrl } from "./settings";

type WakeListener = (starting: boolean, ok?: boolean) => void;

export const gate = {
  lastUse: Date.now(),
  inFlight: 0,
  asleep: false,
  wake: null as Promise<void> | null,
  listeners: new Set<WakeListener>(),
};

export function onWake(fn: WakeListener): () => void {
  gate.listeners.add(fn);
  return () => gate.listeners.delete(fn);
}

function tell(starting: boolean, ok?: boolean): void {
  for (const fn of [...gate.listeners]) {
    try {
      fn(starting, ok);
    } catch {
      // one listener's fault stays its own
    }
  }
}

export const markUse = (): void => {
  gate.lastUse = Date.now();
};
export const isAsleep = (): boolean => gate.asleep;
// Set by the wrappers that start or stop the managed server.
export const clearAsleep = (): void => {
  gate.asleep = false;
};

function startWake(): Promise<void> {
  tell(true);
  return invoke("suwayomi_install_and_start").then(
    () => {
      gate.asleep = false;
      tell(false, true);
    },
    () => tell(false, false),
  );
}

// `quiet` calls (background checks nobody asked for) neither wake the
// server nor count as use, so they never hold off the idle stop.
export async function gated<T>(url: string, fn: () => Promise<T>, wake = true, quiet = false): Promise<T> {
  if (quiet || (gate.asleep && !wake)) return fn();
  if (gate.asleep && isManagedUrl(url)) {
    gate.wake ??= startWake().finally(() => {
      gate.wake = null;
    });
    await gate.wake;
  }
  gate.inFlight += 1;
  try {
    return await fn();
  } finally {
    gate.inFlight -= 1;
    gate.lastUse = Date.now();
  }
}

export const idleMs = (): number => (gate.inFlight > 0 ? 0 : Date.now() - gate.lastUse);

let stopping = false;

// Turns the managed server off after `minutes` without use; true when it
// did. A tick while a stop is still answering does nothing.
export async function idleStop(minutes: number): Promise<boolean> {
  if (!hasBackend() || stopping || minutes === 0 || gate.asleep || idleMs() < minutes * 60_000 || !isManagedUrl(storedUrl())) return false;
  stopping = true;
  try {
    if (!(await invoke("suwayomi_idle_stop"))) return false;
  } catch {
    return false;
  } finally {
    stopping = false;
  }
  gate.asleep = true;
  return true;
}

// "15 minutes", "1 hour", "1.5 hours".
export function idleSpan(m: number): string {
  if (m === 60) return "1 hour";
  if (m >= 60) return `${m / 60} hours`;
  return `${m} minutes`;
}

export const IDLE_CHECK_MS = 30_000;

// One tick of the idle timer: the idle stop, unless the Plugins screen
// shows (then the server counts as in use). Answers the minutes when it
// stopped the server.
export async function idleTick(pluginsShown: boolean): Promise<number | null> {
  const m = idleMinutes();
  if (m === 0) return null;
  if (pluginsShown) {
    markUse();
    return null;
  }
  return (await idleStop(m)) ? m : null;
}

export function resetGateForTests(): void {
  gate.lastUse = Date.now();
  gate.inFlight = 0;
  gate.asleep = false;
  gate.wake = null;
  gate.listeners.clear();
}
