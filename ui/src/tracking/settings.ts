// The sites' addresses (from the program's origins table, so test runs
// reach their fakes) and the build's client registration values. Empty
// registration values leave a site not configured.
import { hasBackend, invoke } from "../platform";

export interface TrackingOrigins {
  anilistApi: string;
  anilist: string;
  malApi: string;
  mal: string;
  mangabakaApi: string;
  kitsu: string;
  mangaupdatesApi: string;
  shikimori: string;
}

export const DEFAULT_TRACKING_ORIGINS: TrackingOrigins = {
  anilistApi: "https://graphql.anilist.co",
  anilist: "https://anilist.co",
  malApi: "https://api.myanimelist.net",
  mal: "https://myanimelist.net",
  mangabakaApi: "https://api.mangabaka.dev",
  kitsu: "https://kitsu.app",
  mangaupdatesApi: "https://api.mangaupdates.com",
  shikimori: "https://shikimori.one",
};

export interface Registration {
  anilistClientId: string;
  malClientId: string;
  shikimoriClientId: string;
  shikimoriClientSecret: string;
  kitsuClientId: string;
  kitsuClientSecret: string;
}

const env = import.meta.env as Record<string, string | undefined>;

export const BUILD_REGISTRATION: Registration = {
  anilistClientId: env.VITE_VARNEL_ANILIST_CLIENT_ID ?? "",
  malClientId: env.VITE_VARNEL_MAL_CLIENT_ID ?? "",
  shikimoriClientId: env.VITE_VARNEL_SHIKIMORI_CLIENT_ID ?? "",
  shikimoriClientSecret: env.VITE_VARNEL_SHIKIMORI_CLIENT_SECRET ?? "",
  kitsuClientId: env.VITE_VARNEL_KITSU_CLIENT_ID ?? "",
  kitsuClientSecret: env.VITE_VARNEL_KITSU_CLIENT_SECRET ?? "",
};

let asked: Promise<TrackingOrigins> | null = null;

export function trackingOrigins(): Promise<TrackingOrigins> {
  if (!asked) {
    asked = (hasBackend() ? invoke("app_origins") : Promise.resolve({}))
      .then((raw) => {
        const o = (raw && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
        const out = { ...DEFAULT_TRACKING_ORIGINS };
        for (const k of Object.keys(out) as (keyof TrackingOrigins)[]) if (typeof o[k] === "string" && o[k]) out[k] = o[k];
        return out;
      })
      .catch(() => DEFAULT_TRACKING_ORIGINS);
  }
  return asked;
}
