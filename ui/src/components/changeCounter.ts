// A change counter components can subscribe to: `bump` re-renders every
// component that called `use`.
import { createStore, useStore } from "../model/store";

export function changeCounter() {
  const n = createStore(0);
  return {
    bump: () => n.set((v) => v + 1),
    use: () => useStore(n),
  };
}
