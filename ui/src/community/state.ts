// The window's own-profile store, fed by the account, catalog and collections.
import { useSyncExternalStore } from "react";
import { accountRequest, accountStore, addSignInEffect, deviceId } from "../account";
import { catalogState, collectionsModel, findByTitle, idOf } from "../catalog";
import { createPresence, createProfileStore, type ProfileStore, type ProfileView } from "./store";

let the: ProfileStore | null = null;

export function profileStore(): ProfileStore {
  return (the ??= createProfileStore({ request: (path, opts) => accountRequest(path, opts), deviceId: () => deviceId() }));
}

let presence: ReturnType<typeof createPresence> | null = null;
let account: string | null = null;
let reading: string | null = null;

// The series open in the reader, as the catalog names it (or its own title).
function openSeries(): { title: string; id: string | null } | null {
  if (!reading) return null;
  const s = findByTitle(reading, catalogState().catalog());
  return s ? { title: s.title ?? reading, id: idOf(s) || null } : { title: reading, id: null };
}

// Told by the shell which series the reader shows (null when none).
export function setReaderSeries(title: string | null): void {
  const t = title || null;
  if (t === reading) return;
  reading = t;
  if (account) presence?.update(account, openSeries());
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
  presence = createPresence({
    send: (reading) => accountRequest("/api/profile/me/presence", { method: "PUT", body: JSON.stringify({ reading }) }),
    hidden: () => document.hidden,
  });
  const signed = (id: string | null) => {
    store.setAccount(id);
    account = id;
    if (id) presence?.update(id, openSeries());
    else presence?.stop();
  };
  addSignInEffect({ signedIn: (u) => signed(u.id), signedOut: () => signed(null) });
  const u = accountStore.get().user;
  if (u) signed(u.id);
}

export function useProfile(): ProfileView {
  const s = profileStore();
  return useSyncExternalStore(s.subscribe, s.get);
}
