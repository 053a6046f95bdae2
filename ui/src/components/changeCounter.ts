// A change counter components can subscribe to: `bump` re-renders every
// component that called `use`.
import { useSyncExternalStore } from "react";

export function changeCounter() {
  const subs = new Set<() => void>();
  let n = 0;
  const subscribe = (fn: () => void) => {
    subs.add(fn);
    return () => void subs.delete(fn);
  };
  return {
    bump() {
      n++;
      for (const fn of [...subs]) fn();
    },
    use: () => useSyncExternalStore(subscribe, () => n, () => n),
  };
}
