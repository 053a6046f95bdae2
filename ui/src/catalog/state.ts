// The one catalog of the running interface, on the account service's
// origin, and a hook for screens.
import { useMemo, useSyncExternalStore } from "react";
import { accountBase, accountGet, accountRequest, accountStore, addSignInEffect } from "../account";
import type { PushToast } from "../model/notices";
import { createCollectionsModel, createFollowModel, followToast, type CollectionsData, type ModelDeps } from "./collections";
import { catalogBecameNonEmpty } from "../model/hooks";
import { kvRead, kvWrite } from "../model/kv";
import { registry } from "../model/registry";
import type { DiscoverDownloads, UserCollections } from "../model/services";
import { createStore } from "../model/store";
import { libraryList, useLibraryList } from "../model/library";
import { readRaw, writeRaw } from "../model/settings";
import { enrichLibrary, type EnrichedSeries } from "./library";
import { fetchOverlay, mergeOverlay } from "./overlay";
import { normalizeTitle, titleIndex } from "./titles";
import { createCatalog, watchPlanOverrides, type CatalogState, type Storage } from "./store";
import { idOf, type CatalogSeries } from "./types";
import { createVolumeCovers, type VolumeCovers } from "./volumeCovers";

const localStore: Storage = {
  get: readRaw,
  set(key, value) {
    try {
      window.localStorage.setItem(key, value);
      return true;
    } catch {
      return false;
    }
  },
  remove: (key) => writeRaw(key, null),
};

let the: CatalogState | null = null;

export function catalogState(): CatalogState {
  if (!the) {
    const state = createCatalog({
      base: accountBase,
      fetch: (url, init) => fetch(url, init),
      accountGet,
      storage: localStore,
      kvRead,
      kvWrite,
      now: () => Date.now(),
      fetchOverlay: () => fetchOverlay({ base: accountBase, fetch: (url, init) => fetch(url, init), get: readRaw, set: localStore.set }),
      mergeOverlay,
    });
    the = state;
    watchPlanOverrides(state);
    state.subscribe(() => {
      if (state.catalog().length) catalogBecameNonEmpty();
    });
    if (state.catalog().length) catalogBecameNonEmpty();
  }
  return the;
}

let covers: VolumeCovers | null = null;
// The volume covers of catalog series, for the whole run.
export function volumeCovers(): VolumeCovers {
  return (covers ??= createVolumeCovers({ base: accountBase, get: accountGet }));
}

// Tests: the next use builds the catalog again from what storage holds.
export function resetCatalogForTesting(): void {
  the = null;
  collections = null;
  follows = null;
  started = false;
  covers = null;
}

const modelDeps: ModelDeps = {
  get: readRaw,
  set: writeRaw,
  now: () => Date.now(),
  random: Math.random,
  signedIn: () => !!accountStore.get().user,
  request: (path, opts) => accountRequest(path, opts),
};

let collections: ReturnType<typeof createCollectionsModel> | null = null;
let follows: ReturnType<typeof createFollowModel> | null = null;

export function collectionsModel() {
  return (collections ??= createCollectionsModel(modelDeps));
}

export function followModel() {
  return (follows ??= createFollowModel(modelDeps));
}

const watchOn = () => readRaw("varnel.plugin.mangatrelo") === "1";

// Follows or unfollows one series and says so.
export function toggleFollow(id: string, push?: PushToast): void {
  const on = followModel().toggle(id);
  const title = catalogState()
    .catalog()
    .find((s) => idOf(s) === String(id))?.title;
  const t = followToast(title, on, watchOn());
  push?.(t.text, t.kind);
}

let started = false;
// Called once by the shell: the network part of the start; then, whenever
// the library or the follow set changes, the library's ongoing catalog
// series are followed and the plans of owned and followed series asked.
export function startCatalog(): void {
  if (started) return;
  started = true;
  const state = catalogState();
  const model = collectionsModel();
  const follow = followModel();
  addSignInEffect({
    signedIn: () => {
      void model.reconcile();
      void follow.reconcile();
    },
    signedOut: () => model.forgetPending(),
    signout: () => follow.signout(),
  });
  let timer: ReturnType<typeof setTimeout> | null = null;
  const owned = () => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      const index = titleIndex(state.catalog());
      const matched = libraryList.entries().flatMap((e) => {
        const rec = index.get(normalizeTitle(e.title ?? ""));
        return rec && idOf(rec) ? [rec] : [];
      });
      follow.addAll(matched.filter((r) => r.status === "Ongoing").map(idOf));
      void state.requestPlans([...matched.map(idOf), ...follow.followedIds()]);
    }, 500);
  };
  libraryList.subscribe(owned);
  follow.subscribe(owned);
  void state.start().then(owned);
}

// The user's collections as other features see them.
export const collectionsService: UserCollections = {
  list: () => collectionsModel().collectionsData().collections,
  subscribe: (fn) => collectionsModel().subscribe(fn),
};

// Discover's downloads, as the download side registered them; none before
// the shell composed the features (previews, unit tests).
const noDownloads: DiscoverDownloads = { jobs: createStore([]), run: async () => "" };
export const discoverDownloads = (): DiscoverDownloads => registry.get("discoverDownloads") ?? noDownloads;

export function useCollections(): CollectionsData {
  const m = collectionsModel();
  return useSyncExternalStore(m.subscribe, m.collectionsData);
}

export function useFollows(): Set<string> {
  const f = followModel();
  return useSyncExternalStore(f.subscribe, f.followedIds);
}

export function useCatalog(): CatalogSeries[] {
  const s = catalogState();
  return useSyncExternalStore(s.subscribe, s.catalog);
}

// The library's series with what the catalog knows of them.
export function useEnrichedLibrary(): EnrichedSeries[] {
  const library = useLibraryList();
  const catalog = useCatalog();
  return useMemo(() => enrichLibrary(library, catalog), [library, catalog]);
}
