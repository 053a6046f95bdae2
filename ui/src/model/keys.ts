// The interface shell's settings, one typed helper per key family.
import { jsonSetting, readRaw, switchSetting, textSetting, writeRaw } from "./settings";

const SPLIT_RATIO = "varnel.split.ratio";
export const splitRatio = {
  key: SPLIT_RATIO,
  get(): number {
    const raw = readRaw(SPLIT_RATIO);
    const v = Number(raw);
    return raw !== null && Number.isFinite(v) && v > 0.1 && v < 0.9 ? v : 0.5;
  },
  set(r: number) {
    writeRaw(SPLIT_RATIO, String(r));
  },
};

export const onboardingDone = switchSetting("varnel.onboarding.done", false);

export const system = {
  startMinimized: switchSetting("varnel.system.startMinimized", false),
  closeToTray: switchSetting("varnel.system.closeToTray", true),
  keepAwake: switchSetting("varnel.system.keepAwake", true),
};

export type Platform = "mac" | "windows" | "linux";

export function detectPlatform(userAgent: string, override: string | null): Platform {
  if (override === "mac" || override === "windows" || override === "linux") return override;
  if (/Mac|iPhone|iPad/.test(userAgent)) return "mac";
  if (/Linux|X11/.test(userAgent) && !/Android/.test(userAgent)) return "linux";
  return "windows";
}

export const osOverride = textSetting("varnel.os");

export function platform(): Platform {
  return detectPlatform(typeof navigator === "undefined" ? "" : navigator.userAgent, osOverride.get());
}

export interface Activity {
  kind: string;
  title: string;
  detail: string;
  at: number;
}

export const activityLog = jsonSetting<Activity[]>("varnel.activityLog", () => [], (v) =>
  Array.isArray(v) ? (v as Activity[]) : undefined,
);

const activityWatchers = new Set<() => void>();
export function onActivityChange(fn: () => void): () => void {
  activityWatchers.add(fn);
  return () => activityWatchers.delete(fn);
}

// Newest first, at most 50; an entry without a title is not kept.
export function addActivity(a: Omit<Activity, "at">, at = Date.now()): Activity[] {
  if (!a.title) return activityLog.get();
  const next = [{ kind: String(a.kind), title: String(a.title), detail: a.detail == null ? "" : String(a.detail), at }, ...activityLog.get()].slice(0, 50);
  activityLog.set(next);
  for (const fn of [...activityWatchers]) fn();
  return next;
}

export const newSeen = jsonSetting<string[] | null>("varnel.new.seen", () => null, (v) =>
  Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : undefined,
);

export const coverAccents = jsonSetting<Record<string, string>>("varnel.coverAccents", () => ({}), (v) =>
  v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, string>) : undefined,
);

export const coverColours = switchSetting("varnel.theme.coverColours", true);

const DEDUP_THREADS = "varnel.dedup.threads";
export const dedupThreads = {
  key: DEDUP_THREADS,
  get(): number {
    const v = Number(readRaw(DEDUP_THREADS));
    return Number.isFinite(v) && v >= 0 ? Math.floor(v) : 0;
  },
  set(n: number) {
    writeRaw(DEDUP_THREADS, String(Math.max(0, Math.floor(n))));
  },
};

// A width in pixels kept between `min` and `max`.
function widthSetting(key: string, fallback: number, min: number, max: number) {
  return {
    key,
    get(): number {
      const raw = readRaw(key);
      const v = Number(raw);
      return raw !== null && Number.isFinite(v) ? Math.min(max, Math.max(min, Math.round(v))) : fallback;
    },
    set(px: number) {
      writeRaw(key, String(Math.min(max, Math.max(min, Math.round(px)))));
    },
  };
}

export const dedupLayout = {
  leftW: widthSetting("varnel.dedup.leftW", 236, 190, 460),
  rightW: widthSetting("varnel.dedup.rightW", 360, 280, 900),
};

// Theme keys read before the first paint; the settings screen owns the rest.
export const theme = {
  value: textSetting("varnel.theme"),
  autoPair: jsonSetting<{ light: string; dark: string }>(
    "varnel.theme.autoPair",
    () => ({ light: "light", dark: "dark" }),
    (v) => {
      const o = v as { light?: unknown; dark?: unknown } | null;
      const ok = (s: unknown) => typeof s === "string" && s.length > 0 && s.length < 60;
      return o && ok(o.light) && ok(o.dark) ? (o as { light: string; dark: string }) : undefined;
    },
  ),
  font: textSetting("varnel.theme.font"),
};

const THEME_VALUES = ["dark", "light", "pink", "blue", "custom", "auto"];
// Anything but a known theme is stored as "dark".
export function setThemeValue(v: string): void {
  theme.value.set(THEME_VALUES.includes(v) ? v : "dark");
}

export interface BackdropSettings {
  on: boolean;
  strength: number;
  blur: number;
  position: "top" | "center" | "bottom";
  glass: boolean;
}

function wholeIn(v: unknown, lo: number, hi: number, missing: number): number {
  const n = typeof v === "number" ? v : NaN;
  return Number.isFinite(n) ? Math.min(hi, Math.max(lo, Math.round(n))) : missing;
}

export function normalizeBackdrop(v: unknown): BackdropSettings {
  const o = (v && typeof v === "object" ? v : {}) as Record<string, unknown>;
  return {
    on: o.on === true,
    strength: wholeIn(o.strength, 0, 100, 40),
    blur: wholeIn(o.blur, 0, 30, 6),
    position: o.position === "top" || o.position === "bottom" ? o.position : "center",
    glass: o.glass === true,
  };
}

export interface BackdropStatsRecord {
  samples: string[];
  lightness: number;
  palette: string[];
}

const hexList = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string" && /^#[0-9a-f]{6}$/i.test(x)) : []);

// The background picture: settings and statistics in local storage, the
// picture itself (JPEG) in IndexedDB under `imageKey`.
export const backdrop = {
  settings: jsonSetting<BackdropSettings>("varnel.theme.backdrop", () => normalizeBackdrop(null), normalizeBackdrop),
  stats: jsonSetting<BackdropStatsRecord | null>("varnel.theme.backdrop.stats", () => null, (v) => {
    const o = v as Record<string, unknown> | null;
    if (!o || typeof o !== "object") return undefined;
    const l = Number(o.lightness);
    return { samples: hexList(o.samples), lightness: Number.isFinite(l) ? l : 0, palette: hexList(o.palette) };
  }),
  imageKey: "theme.backdrop.image",
};

const UI_SCALE = "varnel.a11y.uiScale";
const REDUCE_MOTION = "varnel.a11y.reduceMotion";
export const a11y = {
  uiScale: {
    key: UI_SCALE,
    get(): number {
      const raw = readRaw(UI_SCALE);
      const v = Math.round(Number(raw));
      if (raw === null || !Number.isFinite(v)) return 100;
      return Math.min(150, Math.max(80, v));
    },
  },
  // null: follow the system preference
  reduceMotion: {
    key: REDUCE_MOTION,
    get(): boolean | null {
      const v = readRaw(REDUCE_MOTION);
      return v === "1" ? true : v === "0" ? false : null;
    },
  },
  contrast: switchSetting("varnel.a11y.contrast", false),
};

// Settings screen and title bar.
export const sysMeter = switchSetting("varnel.titlebar.sysMeter", true);

// One of `values`, else the first.
export function choiceSetting<T extends string>(key: string, values: readonly T[]) {
  return {
    key,
    values,
    get(): T {
      const v = readRaw(key);
      return (values as readonly string[]).includes(v ?? "") ? (v as T) : values[0];
    },
    set(v: T) {
      writeRaw(key, v);
    },
  };
}

export const libraryDefaults = {
  view: choiceSetting("varnel.library.view", ["grid", "list", "list2"] as const),
  sort: choiceSetting("varnel.library.sort", ["title", "progress", "chapters"] as const),
};

export const readerDefaults = {
  mode: choiceSetting("varnel.reader.mode", ["single", "double", "webtoon"] as const),
  direction: choiceSetting("varnel.reader.direction", ["ltr", "rtl"] as const),
  fit: choiceSetting("varnel.reader.fit", ["page", "width"] as const),
  bg: choiceSetting("varnel.reader.bg", ["default", "black", "gray", "sepia", "light"] as const),
};

const THUMBS_LIMIT = "varnel.thumbs.limitMb";
export const thumbsLimitMb = {
  key: THUMBS_LIMIT,
  get(): number {
    const raw = readRaw(THUMBS_LIMIT);
    const v = Number(raw);
    return raw !== null && raw.trim() !== "" && Number.isFinite(v) && v >= 100 ? Math.floor(v) : 2048;
  },
  set(mb: number): number {
    const v = Math.max(100, Math.round(mb));
    writeRaw(THUMBS_LIMIT, String(v));
    return v;
  },
};

// Release-notes page opened by the App updates card (none is built in).
export const changelogUrl = textSetting("varnel.updates.changelog");

// Keys the Local data card clears.
export const localData = {
  catalog: ["varnel.catalog.index", "varnel.catalog", "varnel.catalog.ts", "varnel.library"],
  progress: ["varnel.progress"],
  library: ["varnel.roots", "varnel.root", "varnel.library"],
};

export interface SavedTheme {
  id: string;
  name: string;
  [field: string]: unknown;
}

export const customTheme = {
  custom: jsonSetting<unknown>("varnel.theme.custom", () => null),
  saved: jsonSetting<SavedTheme[]>("varnel.theme.saved", () => [], (v) =>
    Array.isArray(v)
      ? v
          .filter((x): x is Record<string, unknown> => !!x && typeof x === "object" && typeof x.id === "string")
          .map((x) => ({ ...x, id: x.id as string, name: (typeof x.name === "string" && x.name.slice(0, 40)) || "Untitled" }))
      : undefined,
  ),
};

export function setUiScale(percent: number): number {
  const v = Math.min(150, Math.max(80, Math.round(percent)));
  writeRaw(UI_SCALE, String(v));
  return v;
}

export function setReduceMotion(on: boolean | null): void {
  writeRaw(REDUCE_MOTION, on === null ? null : on ? "1" : "0");
}

export function removeKeys(keys: string[]): number {
  let n = 0;
  for (const k of keys) {
    if (readRaw(k) !== null) n++;
    writeRaw(k, null);
  }
  return n;
}

// The library store's keys.
const stringList = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : undefined);
const plainMap = <T,>(v: unknown) => (v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, T>) : undefined);
export const libraryKeys = {
  roots: jsonSetting<string[]>("varnel.roots", () => [], stringList),
  root: textSetting("varnel.root"),
  downloadRoot: textSetting("varnel.downloadRoot"),
  cache: "varnel.library",
  empty: jsonSetting<Record<string, { mtime: number; entries: number }>>("varnel.library.empty", () => ({}), plainMap),
  include: jsonSetting<Record<string, string[]>>("varnel.library.include", () => ({}), plainMap),
  remotes: jsonSetting<Record<string, { url: string; user: string; protocol: string; label: string }>>(
    "varnel.library.remotes",
    () => ({}),
    plainMap,
  ),
  networkRoots: jsonSetting<string[]>("varnel.library.networkRoots", () => [], stringList),
  excluded: jsonSetting<string[]>("varnel.library.excluded", () => [], stringList),
  recentSearches: (screen: string) => jsonSetting<string[]>(`varnel.recent.${screen}`, () => [], stringList),
  catalogCaches: ["varnel.catalog.index", "varnel.catalog", "varnel.catalog.ts"],
};

// The reader's keys (the settings screen's defaults above share the first four).
const READER_ZOOM = "varnel.reader.zoom";
const READER_AUTO_SECS = "varnel.reader.autoTurnSecs";
const isBg = (v: string) => ["default", "black", "gray", "sepia", "light"].includes(v) || /^#[0-9a-fA-F]{6}$/.test(v);
export const readerKeys = {
  mode: readerDefaults.mode,
  direction: readerDefaults.direction,
  fit: readerDefaults.fit,
  bg: {
    key: "varnel.reader.bg",
    get(): string {
      const v = readRaw("varnel.reader.bg");
      return v !== null && isBg(v) ? v : "default";
    },
    set(v: string) {
      writeRaw("varnel.reader.bg", v);
    },
  },
  zoom: {
    key: READER_ZOOM,
    get(): number {
      const raw = readRaw(READER_ZOOM);
      const v = Number(raw);
      return raw !== null && raw.trim() !== "" && Number.isFinite(v) && v >= 0.5 && v <= 3 ? v : 1;
    },
    set(v: number) {
      writeRaw(READER_ZOOM, String(v));
    },
  },
  autoTurnSecs: {
    key: READER_AUTO_SECS,
    get(): number {
      const raw = readRaw(READER_AUTO_SECS);
      const v = Number(raw);
      return raw !== null && raw.trim() !== "" && Number.isInteger(v) && v >= 2 && v <= 300 ? v : 10;
    },
    set(v: number): number {
      const n = Number.isFinite(v) ? Math.min(300, Math.max(2, Math.round(v))) : 10;
      writeRaw(READER_AUTO_SECS, String(n));
      return n;
    },
  },
  spreadsSolo: switchSetting("varnel.reader.spreadsSolo", false),
  pinBars: switchSetting("varnel.reader.pinBars", false),
  bookAnim: switchSetting("varnel.reader.bookAnim", false),
  series: (progressKey: string) =>
    jsonSetting<Record<string, unknown>>(`varnel.reader.series.${progressKey}`, () => ({}), plainMap),
  seriesVolView: choiceSetting("varnel.series.volView", ["grid", "list"] as const),
};

// Translation: the engine, the pages' language, the target, and the reader's
// Translate switch (on unless "0").
export type EngineKind = "apple" | "offline" | "llm";

export interface EngineChoice {
  kind: EngineKind;
  url: string;
  model: string;
}

// A language-model server on this machine, as LM Studio serves it.
export const DEFAULT_LLM_URL = "http://127.0.0.1:1234";

export function defaultEngine(): EngineChoice {
  return { kind: platform() === "mac" ? "apple" : "offline", url: DEFAULT_LLM_URL, model: "" };
}

// The defaults overlaid with the stored fields of the right types.
export function readEngine(raw: unknown): EngineChoice {
  const e = defaultEngine();
  if (!raw || typeof raw !== "object" || Array.isArray(raw)) return e;
  const r = raw as Record<string, unknown>;
  if (r.kind === "apple" || r.kind === "offline" || r.kind === "llm") e.kind = r.kind;
  if (typeof r.url === "string") e.url = r.url;
  if (typeof r.model === "string") e.model = r.model;
  return e;
}

function textWithDefault(key: string, fallback: string) {
  return {
    key,
    get(): string {
      return readRaw(key) || fallback;
    },
    set(v: string) {
      writeRaw(key, v);
    },
  };
}

export const translation = {
  engine: jsonSetting<EngineChoice>("varnel.translate.engine", defaultEngine, readEngine),
  source: textWithDefault("varnel.translate.source", "en"),
  target: textWithDefault("varnel.translate.target", "es"),
  feature: switchSetting("varnel.plugins.translate", true),
  on: switchSetting("varnel.translate.on", false),
  wholeVolume: switchSetting("varnel.translate.wholeVolume", false),
  glossary: jsonSetting<Record<string, unknown>>("varnel.translate.glossary", () => ({}), (v) =>
    v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : undefined,
  ),
  queue: jsonSetting<unknown[]>("varnel.translate.queue", () => [], (v) => (Array.isArray(v) ? v : undefined)),
  finished: jsonSetting<Record<string, unknown>>("varnel.translate.queue.finished", () => ({}), (v) =>
    v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : undefined,
  ),
  notifyDone: switchSetting("varnel.notify.translateDone", true),
  notifyFailed: switchSetting("varnel.notify.translateFailed", true),
};

// The music player: its switch, folders, preferences, last queue, saved
// YouTube entries, favorites and playlists, and where it sits.
export const music = {
  plugin: switchSetting("varnel.plugins.music", true),
  folders: jsonSetting<string[]>("varnel.music.folders", () => [], (v) =>
    Array.isArray(v) && v.every((x) => typeof x === "string") ? (v as string[]) : undefined,
  ),
  prefs: jsonSetting<Record<string, unknown>>("varnel.music.prefs", () => ({}), objectOrNone),
  session: jsonSetting<Record<string, unknown>>("varnel.music.session", () => ({}), objectOrNone),
  youtube: jsonSetting<Record<string, unknown>>("varnel.music.youtube", () => ({}), objectOrNone),
  lists: jsonSetting<Record<string, unknown>>("varnel.music.lists", () => ({}), objectOrNone),
  dock: textSetting("varnel.music.dock"),
  pos: jsonSetting<Record<string, unknown>>("varnel.music.pos", () => ({}), objectOrNone),
  mini: switchSetting("varnel.music.mini", false),
  ytTile: jsonSetting<Record<string, unknown>>("varnel.music.ytTile", () => ({}), objectOrNone),
};
// The IndexedDB key of the last scanned library.
export const MUSIC_LIBRARY_KV = "music-library";

function objectOrNone(v: unknown): Record<string, unknown> | undefined {
  return v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : undefined;
}

// The narrator: its plug-in switch (on unless "0"), engine, speed and the
// voices chosen per language for each engine.
export const narrator = {
  plugin: switchSetting("varnel.plugins.narrator", true),
  engine: textSetting("varnel.narrator.engine"),
  rate: textSetting("varnel.narrator.rate"),
  // the system voice of "en" has a key of its own
  systemVoice: (lang: string) => textSetting(lang === "en" ? "varnel.narrator.voice" : `varnel.narrator.voice.${lang}`),
  serverVoice: (lang: string) => textSetting(`varnel.narrator.serverVoice.${lang}`),
  kokoroVoice: (lang: string) => textSetting(`varnel.narrator.kokoroVoice.${lang}`),
};
