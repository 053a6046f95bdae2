// The sites' addresses (from the program's origins table, so test runs
// reach their fakes) and the client registration values: the build's, and
// for a site the build has none for, those of the program's local settings
// file. Empty registration values leave a site not configured. The values
// live in memory only.
import { hasBackend, invoke } from "../platform";

export interface TrackingOrigins {
  anilistApi: string;
  anilist: string;
  malApi: string;
  mal: string;
  mangabakaApi: string;
  mangabaka: string;
  kitsu: string;
  mangaupdatesApi: string;
  shikimori: string;
}

export const DEFAULT_TRACKING_ORIGINS: TrackingOrigins = {
  anilistApi: "https://graphql.anilist.co",
  anilist: "https://anilist.co",
  malApi: "https://api.myanimelist.net",
  mal: "https://myanimelist.net",
  mangabakaApi: "https://api.mangabaka.org",
  mangabaka: "https://mangabaka.org",
  kitsu: "https://kitsu.app",
  mangaupdatesApi: "https://api.mangaupdates.com",
  shikimori: "https://shikimori.io",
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

const NO_REGISTRATION: Registration = {
  anilistClientId: "",
  malClientId: "",
  shikimoriClientId: "",
  shikimoriClientSecret: "",
  kitsuClientId: "",
  kitsuClientSecret: "",
};

// A site's id and secret belong together, so a site takes all its values
// from one source: the build when it has any of them.
const SITE_KEYS: (keyof Registration)[][] = [["anilistClientId"], ["malClientId"], ["shikimoriClientId", "shikimoriClientSecret"], ["kitsuClientId", "kitsuClientSecret"]];

export function mergeRegistration(build: Registration, local: Partial<Record<keyof Registration, unknown>>): Registration {
  const out = { ...NO_REGISTRATION };
  for (const keys of SITE_KEYS) {
    const fromBuild = keys.some((k) => build[k] !== "");
    for (const k of keys) {
      const v = fromBuild ? build[k] : local[k];
      out[k] = typeof v === "string" ? v : "";
    }
  }
  return out;
}

let registered: Promise<Registration> | null = null;

export function trackingRegistration(): Promise<Registration> {
  if (!registered) {
    registered = (hasBackend() ? invoke("tracking_registration") : Promise.resolve({}))
      .then((raw) => mergeRegistration(BUILD_REGISTRATION, raw && typeof raw === "object" ? (raw as Record<string, unknown>) : {}))
      .catch(() => BUILD_REGISTRATION);
  }
  return registered;
}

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
