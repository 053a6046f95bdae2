// The one catalog of the running interface, on the account service's
// origin, and a hook for screens.
import { useMemo, useSyncExternalStore } from "react";
import { accountBase, accountGet } from "../account";
import { catalogBecameNonEmpty } from "../model/hooks";
import { kvRead, kvWrite } from "../model/kv";
import { libraryList, useLibraryList } from "../model/library";
import { readRaw, writeRaw } from "../model/settings";
import { enrichLibrary, type EnrichedSeries } from "./library";
import { normalizeTitle, titleIndex } from "./titles";
import { createCatalog, watchPlanOverrides, type CatalogState, type Storage } from "./store";
import { idOf, type CatalogSeries } from "./types";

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

// Tests: the next use builds the catalog again from what storage holds.
export function resetCatalogForTesting(): void {
  the = null;
  started = false;
}

let started = false;
// Called once by the shell: the network part of the start, then the plans
// of every library series the catalog knows, asked again as the library or
// the index changes.
export function startCatalog(): void {
  if (started) return;
  started = true;
  const state = catalogState();
  let timer: ReturnType<typeof setTimeout> | null = null;
  const askOwned = () => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      const index = titleIndex(state.catalog());
      const ids = libraryList.entries().map((e) => idOf(index.get(normalizeTitle(e.title ?? ""))));
      void state.requestPlans(ids.filter(Boolean));
    }, 500);
  };
  libraryList.subscribe(askOwned);
  void state.start().then(askOwned);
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
