// The window's own-profile store, fed by the account, catalog and collections.
import { useSyncExternalStore } from "react";
import { accountRequest, accountStore, addSignInEffect, deviceId } from "../account";
import { catalogState, collectionsModel } from "../catalog";
import { createPresence, createProfileStore, type ProfileStore, type ProfileView } from "./store";

let the: ProfileStore | null = null;

export function profileStore(): ProfileStore {
  return (the ??= createProfileStore({ request: (path, opts) => accountRequest(path, opts), deviceId: () => deviceId() }));
}

let started = false;
// Called once by the shell.
export function startProfiles(): void {
  if (started) return;
  started = true;
  const store = profileStore();
  const cat = catalogState();
  const coll = collectionsModel();
  store.setCatalog(cat.catalog());
  store.setCollections(coll.collectionsData());
  cat.subscribe(() => store.setCatalog(cat.catalog()));
  coll.subscribe(() => store.setCollections(coll.collectionsData()));
  // The open series is not passed yet: presence says online, reading nothing.
  const presence = createPresence({
    send: (reading) => accountRequest("/api/profile/me/presence", { method: "PUT", body: JSON.stringify({ reading }) }),
    hidden: () => document.hidden,
  });
  const signed = (id: string | null) => {
    store.setAccount(id);
    if (id) presence.update(id, null);
    else presence.stop();
  };
  addSignInEffect({ signedIn: (u) => signed(u.id), signedOut: () => signed(null) });
  const u = accountStore.get().user;
  if (u) signed(u.id);
}

export function useProfile(): ProfileView {
  const s = profileStore();
  return useSyncExternalStore(s.subscribe, s.get);
}
