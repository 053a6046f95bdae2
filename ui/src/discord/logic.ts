// The Discord activity built from what the user reads or does: texts, the
// cover picture, clocks, the private collection and idleness. Plain
// functions; the publisher feeds them.
import type { CollectionRef } from "../model/services";
import type { DiscordSettings } from "./settings";

// The user's collections, for the private one.
export interface CollectionsData {
  collections: readonly CollectionRef[];
}

export interface ActivityAssets {
  large_image: string;
  large_text: string;
  small_image?: string;
  small_text?: string;
}

export interface DiscordActivity {
  details?: string;
  state?: string;
  timestamps?: { start: number };
  assets: ActivityAssets;
  type: number;
  status_display_type: number;
  buttons?: { label: string; url: string }[];
}

export interface PresenceSeries {
  id?: string;
  path?: string;
  title?: string;
  coverImage?: string | null;
  catalogId?: string | number | null;
}

export interface PresencePage {
  chapter_index: number;
  page_index: number;
  chapter_label: string;
  total_pages: number;
}

export interface PresenceInputs {
  view: string;
  cur: PresenceSeries | null;
  reader: PresencePage | null;
  volume: number | null;
  activeDownloads: number;
  collectionsData: CollectionsData;
}

// Seconds since 1970 at which each clock started.
export interface Clocks {
  program: number;
  series: number;
  chapter: number;
}

export const PICTURE_KEY = "varnel";
export const PICTURE_TEXT = "Varnel";
export const BUTTON_LABEL = "Get Varnel";
const TEXT_MAX = 128;
const PICTURE_MAX = 256;
const BRAILLE_BLANK = "\u2800";

const ACTIVITY_TYPES: Record<string, number> = { playing: 0, listening: 2, watching: 3 };
const STATUS_DISPLAY: Record<string, number> = { app: 0, state: 1, details: 2 };

export const VIEW_TEXTS: Record<string, string> = {
  library: "Browsing the library",
  series: "Browsing the library",
  discover: "Discovering new manga",
  downloads: "Managing downloads",
  collections: "Sorting collections",
  organize: "Organizing the library",
  optimize: "Optimizing images",
  duplicates: "Cleaning up duplicates",
  pages: "Editing pages",
  flows: "Automating with flows",
  plugins: "Setting up plugins",
  profile: "Checking out a profile",
  requests: "Requesting manga",
  settings: "Tweaking settings",
  share: "Sharing manga between devices",
};
const OTHER_VIEW_TEXT = "In Varnel";

// Trimmed; empty gives nothing; past 128 characters the first 127 and "…";
// one character is padded to two, which Discord asks of every text.
export function clampText(text: string | null | undefined): string | undefined {
  const chars = Array.from((text ?? "").trim());
  if (chars.length === 0) return undefined;
  if (chars.length > TEXT_MAX) return chars.slice(0, TEXT_MAX - 1).join("") + "…";
  if (chars.length === 1) return chars[0] + BRAILLE_BLANK;
  return chars.join("");
}

function proxiedImageHost(u: URL): boolean {
  const host = u.hostname.toLowerCase();
  const anilist = (host === "anilist.co" || host.endsWith(".anilist.co")) && u.pathname.startsWith("/file/anilistcdn/");
  const mangadex = host === "uploads.mangadex.org" && u.pathname.startsWith("/covers/");
  return anilist || mangadex;
}

// The picture for a series cover: an https address or a path on the web
// service; AniList and MangaDex images through the service's square proxy.
export function coverPicture(cover: string | null | undefined, origin: string): string | null {
  if (typeof cover !== "string") return null;
  if (!cover.startsWith("https://") && !/^\/[^/]/.test(cover)) return null;
  let resolved: URL;
  let service: URL;
  try {
    service = new URL(origin);
    resolved = new URL(cover, service);
  } catch {
    return null;
  }
  let image = resolved.href;
  if (resolved.origin === service.origin && resolved.pathname === "/api/covers/image") image = resolved.searchParams.get("url") ?? "";
  let imageUrl: URL | null = null;
  try {
    imageUrl = image ? new URL(image) : null;
  } catch {
    imageUrl = null;
  }
  if (imageUrl && proxiedImageHost(imageUrl)) {
    const square = `${service.origin}/api/covers/square?url=${encodeURIComponent(image)}`;
    if (square.length <= PICTURE_MAX) return square;
  }
  return resolved.href.length <= PICTURE_MAX ? resolved.href : null;
}

// The reading key: the series while the reader shows one, else empty.
export function readingKey(view: string, cur: PresenceSeries | null): string {
  if (view !== "reader" || !cur) return "";
  return cur.id || cur.path || cur.title || "";
}

export function isPrivate(s: DiscordSettings, cur: PresenceSeries | null, data: CollectionsData): boolean {
  if (!s.hideCollection || !cur || cur.catalogId === null || cur.catalogId === undefined || cur.catalogId === "") return false;
  const c = data.collections.find((x) => String(x.id) === s.hideCollection);
  return !!c && c.ids.some((id) => String(id) === String(cur.catalogId));
}

// The volume holding a chapter: the last whose start is at most its index,
// else the first; none without volumes.
export function volumeOf(chapterIndex: number, starts: number[], numbers: number[]): number | null {
  if (starts.length === 0) return null;
  let at = 0;
  for (let i = 0; i < starts.length; i++) if (starts[i] <= chapterIndex) at = i;
  return numbers[at] ?? at + 1;
}

const VOLUME_WORD = /\b(vol|volume)\b/i;

export function progressLine(s: DiscordSettings, page: PresencePage, volume: number | null): string | undefined {
  const parts: string[] = [];
  if (volume !== null && !VOLUME_WORD.test(page.chapter_label)) parts.push(`Vol. ${volume}`);
  if (page.chapter_label.trim()) parts.push(page.chapter_label.trim());
  if (page.total_pages > 0) {
    const n = page.page_index + 1;
    parts.push(s.progressFormat === "percent" ? `${Math.round((n / page.total_pages) * 100)}%` : `Page ${n}/${page.total_pages}`);
  }
  return clampText(parts.join(" · "));
}

export interface IdleMark {
  // Seconds since 1970 of the last input.
  since: number;
}

const plainAssets = (): ActivityAssets => ({ large_image: PICTURE_KEY, large_text: PICTURE_TEXT });

// The activity, or null when nothing is to be shown.
export function buildActivity(
  s: DiscordSettings,
  inp: PresenceInputs,
  clocks: Clocks,
  idle: IdleMark | null,
  visible: boolean,
  origin: string,
): DiscordActivity | null {
  if (!s.on || !visible) return null;
  const cur = inp.cur;
  const titleShown = s.title && !!cur && !isPrivate(s, cur, inp.collectionsData) && !!clampText(cur.title);
  const title = titleShown ? (cur?.title ?? "").trim() : "";
  const reading = inp.view === "reader" && !!cur;
  let details: string | undefined;
  let state: string | undefined;
  let start: number;
  let assets = plainAssets();
  if (reading) {
    details = clampText(titleShown ? `Reading ${title}` : "Reading manga");
    if (s.progress && inp.reader) state = progressLine(s, inp.reader, inp.volume);
    start = s.timer === "chapter" ? clocks.chapter : clocks.series;
    const picture = s.cover && titleShown ? coverPicture(cur?.coverImage, origin) : null;
    if (picture)
      assets = { large_image: picture, large_text: clampText(title) ?? PICTURE_TEXT, small_image: PICTURE_KEY, small_text: PICTURE_TEXT };
  } else {
    if (!s.browsing) return null;
    const custom = clampText(s.browsingText);
    if (custom) details = custom;
    else if (inp.view === "series" && cur && titleShown) details = clampText(`Looking at ${title}`);
    else details = VIEW_TEXTS[inp.view] ?? OTHER_VIEW_TEXT;
    const n = inp.activeDownloads;
    if (inp.view === "downloads" && n > 0) state = `${n} ${n === 1 ? "download" : "downloads"} in progress`;
    start = clocks.program;
  }
  if (idle && s.idle) {
    details = "Idle";
    state = reading ? (titleShown ? clampText(`Paused on ${title}`) : "Paused reading") : undefined;
    start = idle.since;
  }
  return {
    ...(details ? { details } : {}),
    ...(state ? { state } : {}),
    ...(s.timer !== "off" ? { timestamps: { start } } : {}),
    assets,
    type: ACTIVITY_TYPES[s.activityType] ?? 0,
    status_display_type: STATUS_DISPLAY[s.statusShows] ?? 0,
    ...(s.button ? { buttons: [{ label: BUTTON_LABEL, url: origin }] } : {}),
  };
}

// What the Settings section previews: a sample chapter of a sample series.
export const PREVIEW_INPUTS: PresenceInputs = {
  view: "reader",
  cur: { id: "blue-harbor", title: "Blue Harbor" },
  reader: { chapter_index: 104, page_index: 33, chapter_label: "Chapter 105", total_pages: 52 },
  volume: 12,
  activeDownloads: 0,
  collectionsData: { collections: [] },
};

export const ACTIVITY_VERBS: Record<string, string> = { playing: "Playing", watching: "Watching", listening: "Listening to" };
