// Keeps the computer awake while any reason stands and the user allows it.
// `set_keep_awake` is sent only when the wanted state changes.
import { hasBackend, invoke } from "../platform";
import { system } from "../model/keys";

export type KeepAwakeReason = "jobs" | "downloads" | "translate";

export interface KeepAwakeDeps {
  send(on: boolean): void;
  enabled: { get(): boolean; set(on: boolean): void };
}

export function createKeepAwake(deps: KeepAwakeDeps) {
  const reasons = new Set<KeepAwakeReason>();
  const subs = new Set<(on: boolean) => void>();
  let sent = false;

  function evaluate() {
    const want = deps.enabled.get() && reasons.size > 0;
    if (want === sent) return;
    sent = want;
    deps.send(want);
    for (const fn of [...subs]) {
      try {
        fn(want);
      } catch {
        // a subscriber's failure is its own
      }
    }
  }

  return {
    setReason(reason: KeepAwakeReason, on: boolean) {
      if (on) reasons.add(reason);
      else reasons.delete(reason);
      evaluate();
    },
    enabled: () => deps.enabled.get(),
    setEnabled(on: boolean) {
      deps.enabled.set(on);
      evaluate();
    },
    active: () => sent,
    subscribe(fn: (on: boolean) => void): () => void {
      subs.add(fn);
      return () => subs.delete(fn);
    },
  };
}

export type KeepAwake = ReturnType<typeof createKeepAwake>;

export const keepAwake = createKeepAwake({
  send(on) {
    if (!hasBackend()) return;
    invoke("set_keep_awake", { on }).catch(() => {});
  },
  enabled: system.keepAwake,
});

export const setKeepAwakeReason = keepAwake.setReason;
export const keepAwakeEnabled = keepAwake.enabled;
export const setKeepAwakeEnabled = keepAwake.setEnabled;
