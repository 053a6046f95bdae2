// The one tracking store of the window and its clients.
import { useSyncExternalStore } from "react";
import { hasBackend, invoke, plugin, pluginAvailable } from "../platform";
import { AniListClient } from "./anilist";
import type { TrackerClient, TrackerHost, SiteId } from "./contract";
import { KitsuClient } from "./kitsu";
import { MalClient } from "./mal";
import { MangaBakaClient } from "./mangabaka";
import { MangaUpdatesClient } from "./mangaupdates";
import { ShikimoriClient } from "./shikimori";
import { BUILD_REGISTRATION, DEFAULT_TRACKING_ORIGINS, type Registration, type TrackingOrigins } from "./settings";
import { TrackingStore, type TrackingSnapshot } from "./store";


export function makeClients(origins: TrackingOrigins, host: (site: SiteId) => TrackerHost, r: Registration = BUILD_REGISTRATION): TrackerClient[] {
  return [
    new AniListClient(host("anilist"), { api: origins.anilistApi, site: origins.anilist, clientId: r.anilistClientId }),
    new MalClient(host("mal"), { api: origins.malApi, site: origins.mal, anilistApi: origins.anilistApi, clientId: r.malClientId }),
    new MangaBakaClient(host("mangabaka"), { api: origins.mangabakaApi, site: origins.mangabaka }),
    new KitsuClient(host("kitsu"), { api: origins.kitsu, site: origins.kitsu, mangabakaApi: origins.mangabakaApi, clientId: r.kitsuClientId, clientSecret: r.kitsuClientSecret }),
    new MangaUpdatesClient(host("mangaupdates"), { api: origins.mangaupdatesApi, site: MANGAUPDATES_SITE, mangabakaApi: origins.mangabakaApi }),
    new ShikimoriClient(host("shikimori"), { site: origins.shikimori, anilistApi: origins.anilistApi, clientId: r.shikimoriClientId, clientSecret: r.shikimoriClientSecret }),
  ];
}

// The system browser; a plain browser opens a tab.
function openExternal(url: string): void {
  const fallback = () => void window.open(url, "_blank", "noopener,noreferrer");
  if (!pluginAvailable("opener", "open_url")) return fallback();
  plugin("opener", "open_url", { url }).catch(fallback);
}

const MANGAUPDATES_SITE = "https://www.mangaupdates.com";

let store: TrackingStore | null = null;
let origins: TrackingOrigins = DEFAULT_TRACKING_ORIGINS;
let registration: Registration = BUILD_REGISTRATION;

export function setTrackingOrigins(o: TrackingOrigins, r: Registration = BUILD_REGISTRATION): void {
  origins = o;
  registration = r;
  replace(null);
}

// Views subscribed before the store was rebuilt (origins known, tests) are
// told to read the new one.
const swapped = new Set<() => void>();
function replace(s: TrackingStore | null): void {
  store = s;
  for (const fn of [...swapped]) fn();
}

export function trackingStore(): TrackingStore {
  if (!store) {
    store = new TrackingStore({
      clients: (host) => makeClients(origins, host, registration),
      openExternal,
      chapterNumbers: hasBackend() ? (path) => invoke("chapter_numbers", { path }) : undefined,
    });
  }
  return store;
}

export function provideTrackingStore(s: TrackingStore | null): void {
  replace(s);
}

export function useTracking(): TrackingSnapshot {
  return useSyncExternalStore(
    (fn) => {
      let off = trackingStore().subscribe(fn);
      const follow = () => {
        off();
        off = trackingStore().subscribe(fn);
        fn();
      };
      swapped.add(follow);
      return () => {
        swapped.delete(follow);
        off();
      };
    },
    () => trackingStore().state,
  );
}

// The end-to-end runs and benchmarks reach the store; a production build drops this.
if (import.meta.env.MODE !== "production" && typeof window !== "undefined") (window as unknown as { __varnelTracking?: object }).__varnelTracking = { store: trackingStore };
