// Starts the account once, as the main script starts: reads the stored
// sign-in, loads the sign-in service, and runs sync while signed in.
import { createStore, type ReadStore } from "../model/store";
import { addSignInEffect, watchAccount } from "./effects";
import { accountRequest, startAccount } from "./state";
import { createSync, syncEffect, type AccountSync } from "./sync";

// The full-window layer that holds the link screen.
const layer = createStore(false);
export const signInLayer: ReadStore<boolean> & { open(): void; close(): void } = {
  get: layer.get,
  subscribe: layer.subscribe,
  open: () => layer.set(true),
  close: () => layer.set(false),
};

let sync: AccountSync | null = null;

export function installAccount(): void {
  if (sync) return;
  sync = createSync({ request: accountRequest, storage: localStorage });
  addSignInEffect({ signedIn: () => signInLayer.close() });
  addSignInEffect(syncEffect(sync));
  void startAccount().then(() => watchAccount());

}
