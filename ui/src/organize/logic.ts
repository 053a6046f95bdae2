// The Organize screen's rules as plain functions: name presets and the
// example name, the preview's volume cards and chips, the gate texts, the
// history list and the run button's tooltip.
import type { GateRequest } from "../model/context";
import type { OrganizeCandidate, PlanVolume, RecoveredRun, VolCompleteness, VolumeResult } from "../model/wire";

export type { OrganizeCandidate, PlanVolume, RecoveredRun, VolCompleteness, VolumeResult };

export type OrganizeFormat = "cbz" | "epub" | "pdf";





export interface HistoryEntry {
  id: string;
  at: number;
  title: string;
  path: string;
  files: string[];
  volumes: number;
  format: string;
}

export const DEFAULT_TEMPLATE = "{series} - Vol.{volume2}";

export const PRESETS: { label: string; pattern: string }[] = [
  { label: "Series - Vol.01", pattern: "{series} - Vol.{volume2}" },
  { label: "Series v01", pattern: "{series} v{volume2}" },
  { label: "series-v01", pattern: "{slug}-v{volume2}" },
];

export const FORMATS: { id: OrganizeFormat; label: string; hint: string }[] = [
  { id: "cbz", label: ".cbz", hint: "Best for manga readers" },
  { id: "epub", label: ".epub", hint: "Best for e-readers" },
  { id: "pdf", label: ".pdf", hint: "Easy to share" },
];

export function formatOf(stored: string | null): OrganizeFormat {
  return stored === "epub" || stored === "pdf" || stored === "cbz" ? stored : "cbz";
}

// The preset a pattern matches, or null (Custom).
export function presetOf(pattern: string): string | null {
  return PRESETS.find((p) => p.pattern === pattern)?.pattern ?? null;
}

export function plural(n: number, word: string, many = `${word}s`): string {
  return new Intl.PluralRules("en").select(n) === "one" ? word : many;
}

function slugOf(title: string): string {
  const s = title
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");
  return s || "series";
}

// The file name of volume 01 (a preview; the packer names the files).
export function exampleName(pattern: string, title: string | null, format: string): string {
  const t = title || "Example Series";
  let name = pattern
    .split("{series}")
    .join(t || "Series title")
    .split("{slug}")
    .join(slugOf(t))
    .split("{volume2}")
    .join("01")
    .split("{volume}")
    .join("1");
  name = name.replace(/[<>:"/\\|?*\u0000-\u001f\u007f]/g, " ").replace(/ +/g, " ");
  name = name.trim().replace(/[. ]+$/, "");
  return `${name || "volume"}.${format}`;
}

// Two digits for whole numbers ("07"), the number as it is otherwise.
export function two(n: number | null): string {
  if (n === null || !Number.isFinite(n)) return "?";
  return Number.isInteger(n) ? String(n).padStart(2, "0") : String(n);
}

export function chRange(first: number | string, last: number | string): string {
  return String(first) === String(last) ? `Ch. ${first}` : `Ch. ${first}-${last}`;
}

export const isIncomplete = (v: VolCompleteness) => v.present > 0 && v.missing.length > 0;

export interface PreviewCard {
  n: number;
  range: string;
  present: number;
  expected: number;
  incomplete: boolean;
  missing: (number | null)[];
}

// Chapters a volume holds when no volume plan says otherwise.
export const CHAPTERS_PER_VOLUME = 8;

// One card per volume: by completeness, else by the plan, else groups of
// CHAPTERS_PER_VOLUME of the chapters found.
export function previewCards(
  plan: PlanVolume[] | null,
  completeness: VolCompleteness[] | null,
  chapters: number,
): PreviewCard[] {
  if (plan && completeness && completeness.length === plan.length) {
    return completeness
      .map((c, i) => ({ c, p: plan[i] }))
      .filter(({ c }) => c.present > 0)
      .map(({ c, p }) => ({
        n: c.n,
        range: p.chapters.length ? chRange(p.chapters[0], p.chapters[p.chapters.length - 1]) : "",
        present: c.present,
        expected: c.expected,
        incomplete: isIncomplete(c),
        missing: c.missing,
      }));
  }
  if (plan) {
    return plan.map((p) => ({
      n: p.n,
      range: p.chapters.length ? chRange(p.chapters[0], p.chapters[p.chapters.length - 1]) : "",
      present: p.chapters.length,
      expected: p.chapters.length,
      incomplete: false,
      missing: [],
    }));
  }
  const out: PreviewCard[] = [];
  for (let first = 1, n = 1; first <= chapters; first += CHAPTERS_PER_VOLUME, n++) {
    const last = Math.min(chapters, first + CHAPTERS_PER_VOLUME - 1);
    out.push({ n, range: chRange(first, last), present: last - first + 1, expected: last - first + 1, incomplete: false, missing: [] });
  }
  return out;
}

export interface Chip {
  text: string;
  missingOf: number | null; // the volume a missing chapter belongs to
}

// The planned chapters of every volume that has chapters present, missing
// ones marked; without completeness one chip per chapter found.
export function previewChips(plan: PlanVolume[] | null, completeness: VolCompleteness[] | null, chapters: number): Chip[] {
  if (plan && completeness && completeness.length === plan.length) {
    const chips: Chip[] = [];
    completeness.forEach((c, i) => {
      if (c.present === 0) return;
      const missing = new Set(c.missing);
      for (const x of plan[i].chapters) chips.push({ text: two(x), missingOf: missing.has(x) ? c.n : null });
    });
    return chips;
  }
  return Array.from({ length: chapters }, (_, i) => ({ text: two(i + 1), missingOf: null }));
}

export function missingLegend(chips: Chip[]): string {
  const missing = chips.filter((c) => c.missingOf !== null);
  if (!missing.length) return "";
  const volumes = new Set(missing.map((c) => c.missingOf)).size;
  return `${missing.length} missing ${plural(missing.length, "chapter")} needed to complete ${volumes === 1 ? "its volume" : "their volumes"}`;
}

// "Ch. 3–5, 9": runs of consecutive whole numbers.
export function missingRanges(nums: (number | null)[]): string {
  const xs = nums.filter((n): n is number => n !== null && Number.isFinite(n)).sort((a, b) => a - b);
  const parts: string[] = [];
  for (let i = 0; i < xs.length; ) {
    let j = i;
    while (j + 1 < xs.length && Number.isInteger(xs[j]) && xs[j + 1] === xs[j] + 1) j++;
    parts.push(j > i ? `${xs[i]}–${xs[j]}` : String(xs[i]));
    i = j + 1;
  }
  return parts.length ? `Ch. ${parts.join(", ")}` : "";
}

export function volumeGate(partial: VolCompleteness[]): GateRequest {
  return {
    title: "Some chapters are still missing",
    series: partial.map((v) => `Vol. ${two(v.n)} — ${v.present} of ${v.expected} chapters — missing ${v.missing.map((m) => two(m)).join(", ")}`),
  };
}

export function bulkGate(list: { title: string; partial: VolCompleteness[] }[]): GateRequest {
  const n = list.length;
  const volumes = list.reduce((a, s) => a + s.partial.length, 0);
  const chapters = list.reduce((a, s) => a + s.partial.reduce((b, v) => b + v.missing.length, 0), 0);
  return {
    title: n === 1 ? "1 series has missing chapters" : `${n} series have missing chapters`,
    body: `${n} series · ${volumes} incomplete ${plural(volumes, "volume")} · ${chapters} missing ${plural(chapters, "chapter")}`,
    series: list.map((s) => `${s.title}: ${s.partial.map((v) => `Vol. ${two(v.n)} (${missingRanges(v.missing)})`).join(", ")}`),
  };
}

export function historyEntry(r: { title: string; path: string; files: string[]; format: string }, now = Date.now()): HistoryEntry {
  const id = `${now}-${Math.random().toString(36).slice(2, 7).padEnd(5, "0")}`;
  return { id, at: now, title: r.title, path: r.path, files: r.files, volumes: r.files.length, format: r.format };
}

export function pushHistory(list: HistoryEntry[], e: HistoryEntry): HistoryEntry[] {
  return [e, ...list].slice(0, 30);
}

// Formats shown as "Already organized as …": the library's and those of
// history entries for the folder, upper-cased and sorted.
export function organizedFormats(libraryFormats: string[], history: HistoryEntry[], path: string): string[] {
  const all = new Set(libraryFormats.map((f) => f.toUpperCase()));
  for (const h of history) if (h.path === path) all.add(h.format.toUpperCase());
  return [...all].sort();
}

export function incompleteTooltip(count: number, several: boolean): string {
  const head = `${count}${count === 1 ? " volume is" : " volumes are"}`;
  return several
    ? `${head} missing chapters across the selected series — you'll be asked how to proceed`
    : `${head} missing chapters — you'll be asked how to proceed`;
}

export function undoQuestion(e: HistoryEntry): string {
  return `Delete the ${e.volumes} ${e.format.toUpperCase()} ${plural(e.volumes, "volume")} this run packed? Your chapters aren't touched.`;
}

export { normalizeTitle } from "../model/views";

export function lastComponent(path: string): string {
  const parts = path.split(/[\\/]+/).filter(Boolean);
  return parts[parts.length - 1] ?? path;
}

// A file-system failure the program passed on in the system's own words
// ("Not a directory"), said with the path and what to try; any other
// message is already the program's own sentence and stays as it is.
const FILE_ERRORS: [RegExp, (path: string) => string][] = [
  [/^not a directory$/i, (p) => `“${p}” isn't a folder any more. Re-scan the library, then try again.`],
  [/^no such file or directory$/i, (p) => `“${p}” is gone — moved or deleted. Re-scan the library, then try again.`],
  [/^(permission denied|operation not permitted)$/i, (p) => `Varnel isn't allowed to change “${p}”. Check the folder's permissions, then try again.`],
  [/^read-only file system$/i, (p) => `“${p}” is on a read-only disk. Copy the series to a folder you can write to, then try again.`],
  [/^no space left on device$/i, (p) => `The disk holding “${p}” is full. Free some space, then try again.`],
];

export function fileErrorText(message: string, path: string | null): string {
  const bare = message.trim().replace(/\.$/, "");
  const hit = FILE_ERRORS.find(([re]) => re.test(bare));
  return hit ? hit[1](path || "the series folder") : message;
}
