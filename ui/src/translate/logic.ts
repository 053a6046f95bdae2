// The translation screens' rules as plain functions: names, sizes, progress
// texts, the target list, and the saved-translations panel's titles, dates,
// sorting and search.
import type { ChapterPages, InstallProgress, LanguageEntry, SavedPage } from "../model/wire";
import { FALLBACK_TARGETS } from "./prefs";
import { isUnreachable } from "../platform/errors";

export type { ChapterPages, InstallProgress, LanguageEntry, SavedPage, SavedSeries as SeriesSummary } from "../model/wire";

// The English name of a language code, first letter upper-cased; the code
// itself when the platform has no name or the code is malformed.
const names = new Map<string, string>();
export function languageName(code: string): string {
  let name = names.get(code);
  if (name === undefined) {
    name = nameOf(code);
    if (names.size >= 1024) names.clear();
    names.set(code, name);
  }
  return name;
}

let displayNames: Intl.DisplayNames | null = null;
function nameOf(code: string): string {
  try {
    displayNames ??= new Intl.DisplayNames(["en"], { type: "language", fallback: "none" });
    const name = displayNames.of(code);
    if (!name) return code;
    return name.charAt(0).toLocaleUpperCase("en") + name.slice(1);
  } catch {
    return code;
  }
}

export function pairName(source: string, target: string): string {
  return `${languageName(source)} → ${languageName(target)}`;
}

export function byName(a: string, b: string): number {
  return languageName(a).localeCompare(languageName(b));
}

// Whole KB below 1 MiB (at least 1 for anything), else MB with one decimal.
export function formatSize(bytes: number): string {
  if (bytes < 1048576) return `${bytes > 0 ? Math.max(1, Math.round(bytes / 1024)) : 0} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

export const decimalMb = (bytes: number): number => Math.round(bytes / 1e6);

export function offlineProgressText(p: InstallProgress | null | undefined): string {
  if (!p) return "";
  if (p.phase !== "download") return "Installing…";
  if (p.total === 0) return `Downloading… ${decimalMb(p.done)} MB`;
  return `Downloading… ${decimalMb(p.done)} / ${decimalMb(p.total)} MB`;
}

export function progressFraction(p: InstallProgress): number {
  if (p.phase !== "download") return 1;
  return p.total > 0 ? Math.min(1, p.done / p.total) : 0;
}

export function plural(count: number, singular: string, pluralForm = `${singular}s`): string {
  return new Intl.PluralRules("en").select(count) === "one" ? singular : pluralForm;
}

export interface TargetOption {
  value: string;
  label: string;
}

// The "Translate into" options for an engine and the lists at hand.
export function targetOptions(
  kind: string,
  source: string,
  target: string,
  system: LanguageEntry[] | null,
  offline: LanguageEntry[] | null,
): TargetOption[] {
  const own = kind === "apple" && system ? system : kind === "offline" && offline && offline.length ? offline : null;
  if (own) {
    return [...own]
      .sort((a, b) => byName(a.id, b.id))
      .map((l) => ({ value: l.id, label: languageName(l.id) + (l.status === "download" ? "  ↓" : "") }));
  }
  const codes = [...new Set([...(system ?? []).map((l) => l.id), ...FALLBACK_TARGETS])].filter((c) => c !== source);
  if (codes.length === 0) return [{ value: target, label: languageName(target) }];
  return codes.sort(byName).map((c) => ({ value: c, label: languageName(c) }));
}

// --- the saved-translations panel

const ARCHIVE = /\.(cbz|cbr|cb7|zip|rar|7z|epub|pdf)$/i;

export function chapterTitle(key: string): string {
  const hash = key.indexOf("#");
  const path = hash < 0 ? key : key.slice(0, hash);
  const rest = hash < 0 ? "" : key.slice(hash + 1);
  if (!path) return "Pages";
  const id = (rest.includes("#") ? rest.slice(0, rest.indexOf("#")) : rest).replace(/[_/\s]+$/u, "");
  const parts = path.split("/").filter((p) => p !== "");
  const name = (parts[parts.length - 1] ?? path).replace(ARCHIVE, "");
  return id ? `${name} · ${id}` : name;
}

export function relativeDate(t: number | undefined, now = Date.now()): string {
  if (!t) return "";
  const days = Math.floor((now - t * 1000) / 86400000);
  if (days < 1) return "today";
  if (days < 2) return "yesterday";
  if (days < 30) return `${days} days ago`;
  return new Date(t * 1000).toLocaleDateString();
}

export const sourceOf = (p: SavedPage): string => p.source || "en";

export function sortChapters(chapters: ChapterPages[]): ChapterPages[] {
  return [...chapters]
    .sort((a, b) => a.chapter.localeCompare(b.chapter, undefined, { numeric: true }))
    .map((c) => ({ ...c, pages: [...c.pages].sort((a, b) => a.page - b.page || a.target.localeCompare(b.target)) }));
}

export const samePath = (a: string, b: string): boolean => a.replaceAll("\\", "/") === b.replaceAll("\\", "/");

// Chapters with only the pages a search keeps; all of them without a search.
export function searchChapters(chapters: ChapterPages[], search: string): ChapterPages[] {
  const q = search.trim().toLowerCase();
  if (!q) return chapters;
  const hit = (s: string) => s.toLowerCase().includes(q);
  return chapters
    .map((c) => ({ ...c, pages: c.pages.filter((p) => p.texts.some(hit) || p.out.some(hit)) }))
    .filter((c) => c.pages.length > 0);
}

export function editorRows(text: string): number {
  return Math.min(5, Math.max(2, Math.ceil(text.length / 38)));
}

export function engineLabel(engine: string): string {
  return engine === "llm" ? "Local model" : engine === "offline" ? "Built in" : "Apple";
}

export function hasLetter(s: string): boolean {
  return /\p{L}/u.test(s);
}

// The page replaced by an edit's answer: same page, source, target, engine.
export function replacePage(chapters: ChapterPages[], chapter: string, updated: SavedPage): ChapterPages[] {
  return chapters.map((c) =>
    c.chapter !== chapter
      ? c
      : {
          ...c,
          pages: c.pages.map((p) =>
            p.page === updated.page && sourceOf(p) === sourceOf(updated) && p.target === updated.target && p.engine === updated.engine
              ? updated
              : p,
          ),
        },
  );
}

// A download that failed for want of a network says so in words, not in
// the resolver's or the socket's ("Could not resolve host: …").
export function downloadErrorText(message: string): string {
  const m = message.replace(/^Error: /, "");
  return isUnreachable(m) ? "Couldn't reach the translator's download server. Check the internet connection, then try again." : m;
}
