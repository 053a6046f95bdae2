// Keeps the computer awake while any reason stands and the user allows it.
// `set_keep_awake` is sent only when the wanted state changes.
import { hasBackend, invoke } from "../platform";
import { system } from "../model/keys";
import { createStore, type ReadStore } from "../model/store";

export type KeepAwakeReason = "jobs" | "downloads" | "translate";

export interface KeepAwakeDeps {
  send(on: boolean): void;
  enabled: { get(): boolean; set(on: boolean): void };
}

export function createKeepAwake(deps: KeepAwakeDeps) {
  const reasons = new Set<KeepAwakeReason>();
  // Whether the computer is being kept awake: the last state sent.
  const active = createStore(false);

  function evaluate() {
    const want = deps.enabled.get() && reasons.size > 0;
    if (want === active.get()) return;
    deps.send(want);
    active.set(want);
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
    active: active as ReadStore<boolean>,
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
