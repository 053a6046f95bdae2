// The Duplicates screen's rules as plain functions: labels, the selection
// picks, what a delete asks and leaves, and the resizer bounds.

import type { DeleteDuplicatesResult, DuplicateGroup, DuplicatePage, DuplicateReport } from "../model/wire";

export type { DeleteDuplicatesResult, DuplicateGroup, DuplicatePage, DuplicateReport };

export interface ScanOptions {
  exact: boolean;
  similar: boolean;
  sensitivity: number;
}
export const DEFAULT_OPTIONS: ScanOptions = { exact: true, similar: false, sensitivity: 5 };

export function plural(n: number, word: string, many = `${word}s`): string {
  return new Intl.PluralRules("en").select(n) === "one" ? word : many;
}

export const pageKey = (p: Pick<DuplicatePage, "chapter_path" | "entry">) => `${p.chapter_path}\u0000${p.entry}`;

export function sensitivityWord(n: number): "strict" | "balanced" | "loose" {
  return n <= 3 ? "strict" : n <= 6 ? "balanced" : "loose";
}

export function optionsLabel(o: ScanOptions): string {
  const parts: string[] = [];
  if (o.exact) parts.push("Exact");
  if (o.similar) parts.push(`Similar · ${sensitivityWord(o.sensitivity)}`);
  return parts.length ? parts.join(" + ") : "Pick a scan type";
}

export const recommendedCores = (cpus: number) => Math.max(1, Math.floor(cpus / 2));
export const highestCores = (cpus: number) => Math.max(1, cpus - 1);
export function coresShown(stored: number, cpus: number): number {
  return stored > 0 ? Math.min(stored, highestCores(cpus)) : recommendedCores(cpus);
}
export function coresLabel(cores: number, cpus: number): string {
  return `${cores}/${cpus} cores${cores === recommendedCores(cpus) ? " · rec." : ""}`;
}

export const copies = (r: DuplicateReport | null) => (r ? r.groups.reduce((n, g) => n + g.pages.length, 0) : 0);

export function summaryLine(r: DuplicateReport): string {
  const n = r.groups.length;
  return `${n} ${plural(n, "group")} · ${copies(r)} copies`;
}

export function scanButtonLabel(scanning: boolean, hasReport: boolean): string {
  return scanning ? "Stop" : hasReport ? "Re-scan" : "Scan";
}

export function progressPercent(done: number, total: number): number {
  return total > 0 ? Math.round((done / total) * 100) : 4;
}

export function statusLine(title: string, scanning: boolean, percent: number, r: DuplicateReport | null): string {
  if (scanning) return `Scanning ${title}${percent > 0 ? `, ${Math.floor(percent / 25) * 25}%` : ""}`;
  if (r && r.groups.length) {
    const n = r.groups.length;
    return `${n} ${plural(n, "group")} of duplicates found, ${copies(r)} copies.`;
  }
  return "";
}

// The deletable pages of a group, with or without its first page.
export function groupPicks(g: DuplicateGroup, withFirst: boolean): string[] {
  return g.pages.filter((p, i) => p.deletable && (withFirst || i > 0)).map(pageKey);
}

export function reportPicks(r: DuplicateReport, withFirst: boolean): Set<string> {
  return new Set(r.groups.flatMap((g) => groupPicks(g, withFirst)));
}

export function toggle(sel: Set<string>, p: DuplicatePage): Set<string> {
  const next = new Set(sel);
  const k = pageKey(p);
  if (next.has(k)) next.delete(k);
  else if (p.deletable) next.add(k);
  return next;
}

// The picked pages in report order and the groups left with no page.
export function deletePlan(r: DuplicateReport, sel: Set<string>) {
  const pages: DuplicatePage[] = [];
  const seen = new Set<string>();
  let emptied = 0;
  for (const g of r.groups) {
    if (g.pages.every((p) => sel.has(pageKey(p)))) emptied++;
    for (const p of g.pages) {
      const k = pageKey(p);
      if (sel.has(k) && !seen.has(k)) {
        seen.add(k);
        pages.push(p);
      }
    }
  }
  return { pages, emptied };
}

export function confirmBody(emptied: number): string {
  const base =
    "Loose files are deleted and pages inside a CBZ are dropped by rewriting the archive. A copy is kept in the page editor's history first, so Undo brings them back.";
  return emptied > 0 ? `${base} ${emptied} ${plural(emptied, "group")} will have no copy left.` : base;
}

export function deletedToast(res: DeleteDuplicatesResult): string {
  let s = `Deleted ${res.deleted} ${res.deleted === 1 ? "page" : "pages"}`;
  if (res.repacked_archives) s += ` · ${res.repacked_archives} ${plural(res.repacked_archives, "archive")} rewritten`;
  return `${s}.`;
}

// The page a delete warning names, if any: loose pages by full path,
// archive pages by the archive's file name.
function failedBy(warnings: string[]) {
  const loose = new Map<string, string>();
  const archives = new Map<string, string>();
  for (const w of warnings) {
    let m = /^Could not delete (.*?): (.*)$/s.exec(w);
    if (m) {
      loose.set(m[1], w);
      continue;
    }
    m = /^Could not update (.*?): (.*)$/s.exec(w);
    if (m) archives.set(m[1], w);
  }
  return (p: DuplicatePage): string | null => {
    if (!p.in_archive) return loose.get(p.entry) ?? null;
    const name = p.chapter_path.split(/[\\/]/).pop() ?? "";
    return archives.get(name) ?? null;
  };
}

export interface ShownPage extends DuplicatePage {
  failed?: string;
}

// The report after a delete: deleted pages gone, pages whose deletion
// failed kept and marked with the failure, groups under two pages dropped.
export function afterDelete(r: DuplicateReport, deleted: DuplicatePage[], warnings: string[]): DuplicateReport {
  const failed = failedBy(warnings);
  const gone = new Set(deleted.map(pageKey));
  const groups = r.groups
    .map((g) => ({
      ...g,
      pages: g.pages.flatMap((p): ShownPage[] => {
        if (!gone.has(pageKey(p))) return [p];
        const why = failed(p);
        return why ? [{ ...p, failed: why }] : [];
      }),
    }))
    .filter((g) => g.pages.length >= 2);
  return { ...r, groups };
}

export const LEFT_BOUNDS = { min: 190, max: 460, fallback: 236 };
export const RIGHT_BOUNDS = { min: 280, max: 900, fallback: 360 };

export function clampWidth(v: number, b: { min: number; max: number }): number {
  return Math.min(b.max, Math.max(b.min, Math.round(v)));
}

// A resizer's width after a key press; null for keys it ignores. The
// preview's resizer sits on its left edge, so its arrows work the other way.
export function resizeKey(key: string, shift: boolean, width: number, b: { min: number; max: number }, leftEdge: boolean): number | null {
  const step = shift ? 64 : 16;
  if (key === "Home") return b.min;
  if (key === "End") return b.max;
  if (key === "ArrowRight") return clampWidth(width + (leftEdge ? -step : step), b);
  if (key === "ArrowLeft") return clampWidth(width + (leftEdge ? step : -step), b);
  return null;
}

// The preview pane's width for the space there is: the main column keeps
// 480 pixels (the pane never below 260); when even that does not fit the
// pane floats, at most 340 wide.
export function previewLayout(wanted: number, room: number, left: number): { width: number; floating: boolean } {
  const free = room - left - 480;
  if (free >= 260) return { width: Math.min(wanted, free), floating: false };
  return { width: Math.min(wanted, 340), floating: true };
}

// A group's tile captions: the leading words every label shares are left
// out but the last of them (a dash or the like goes too), so a narrow tile
// shows what differs: "Blue Harbor Chapter 12" beside "Blue Harbor
// Chapter 13" reads "Chapter 12". Labels that are all the same stay whole.
export function tileCaptions(labels: string[]): string[] {
  if (new Set(labels).size < 2) return labels;
  const words = labels.map((l) => [...l.matchAll(/\S+/g)]);
  let shared = 0;
  while (words.every((w) => shared < w.length && w[shared][0] === words[0][shared][0])) shared += 1;
  let drop = Math.max(0, shared - 1);
  while (drop < shared && !/[\p{L}\p{N}]/u.test(words[0][drop][0])) drop += 1;
  if (drop === 0) return labels;
  return labels.map((l, i) => (drop < words[i].length ? l.slice(words[i][drop].index) : l));
}
