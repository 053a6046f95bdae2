// Presence's settings record under `varnel.discord`, read merged over the
// defaults, and the first-connection mark. Saving sends
// "varnel:discord-changed", on which every reader reloads.
import { jsonSetting, readRaw, textSetting, writeRaw } from "../model/settings";
import { onWindowEvent, sendWindowEvent, WindowEvents } from "../model/windowEvents";

export type ProgressFormat = "pages" | "percent";
export type TimerMode = "series" | "chapter" | "off";
export type ActivityType = "playing" | "watching" | "listening";
export type StatusShows = "app" | "details" | "state";
export const IDLE_MINUTES = [2, 5, 10, 15, 30] as const;

export interface DiscordSettings {
  on: boolean;
  title: boolean;
  progress: boolean;
  progressFormat: ProgressFormat;
  cover: boolean;
  button: boolean;
  timer: TimerMode;
  activityType: ActivityType;
  statusShows: StatusShows;
  browsing: boolean;
  browsingText: string;
  idle: boolean;
  idleMinutes: number;
  hideCollection: string;
}

export const DISCORD_DEFAULTS: DiscordSettings = {
  on: true,
  title: true,
  progress: true,
  progressFormat: "pages",
  cover: true,
  button: true,
  timer: "series",
  activityType: "playing",
  statusShows: "app",
  browsing: true,
  browsingText: "",
  idle: true,
  idleMinutes: 5,
  hideCollection: "",
};

export const BROWSING_TEXT_MAX = 100;

const record = jsonSetting<Partial<DiscordSettings>>("varnel.discord", () => ({}), (v) =>
  v && typeof v === "object" && !Array.isArray(v) ? (v as Partial<DiscordSettings>) : undefined,
);

export function loadDiscord(): DiscordSettings {
  return { ...DISCORD_DEFAULTS, ...record.get() };
}

export function saveDiscord(change: Partial<DiscordSettings>): DiscordSettings {
  const next = { ...record.get(), ...change };
  if (typeof next.browsingText === "string") next.browsingText = next.browsingText.trim().slice(0, BROWSING_TEXT_MAX);
  record.set(next);
  sendWindowEvent(WindowEvents.discordChanged);
  return { ...DISCORD_DEFAULTS, ...next };
}

export function onDiscordChanged(fn: () => void): () => void {
  return onWindowEvent(WindowEvents.discordChanged, fn);
}

const ANNOUNCED = "varnel.discord.announced";
// Storage that cannot be read counts as announced: the notice never nags.
export const announced = {
  get(): boolean {
    try {
      if (typeof localStorage === "undefined") return true;
      return localStorage.getItem(ANNOUNCED) !== null;
    } catch {
      return true;
    }
  },
  set(): void {
    writeRaw(ANNOUNCED, "1");
  },
  raw: () => readRaw(ANNOUNCED),
};

const DEFAULT_WEB_ORIGIN = "https://varnel.app";
const webOrigin = textSetting("varnel.web.origin");

// The maker's web service: the button's target and the cover proxy.
export function webServiceOrigin(): string {
  const v = webOrigin.get()?.trim();
  if (!v) return DEFAULT_WEB_ORIGIN;
  try {
    const u = new URL(v);
    return u.protocol === "https:" || u.protocol === "http:" ? u.origin : DEFAULT_WEB_ORIGIN;
  } catch {
    return DEFAULT_WEB_ORIGIN;
  }
}
