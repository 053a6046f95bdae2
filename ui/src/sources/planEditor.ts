// The plan editor's rows: parsing, row messages and suggested ranges for
// volumes the catalog announced without chapters.
import { parseChapterList } from "../community";
import { chapterList, volLabel, type PlanVol } from "./plans";

export interface ParsedRow {
  ok: boolean;
  chapters: number[];
}

export const MAX_ROW_TEXT = 400;

export function parseRow(text: string): ParsedRow {
  const list = parseChapterList(text.slice(0, MAX_ROW_TEXT));
  if (!list) return { ok: false, chapters: [] };
  return { ok: true, chapters: [...new Set(list.map(Number))].sort((x, y) => x - y) };
}

export const rowText = (chapters: readonly number[]): string => chapterList(chapters, "-");

export interface Range {
  start: number;
  end: number;
}

// Ranges for announced volumes, continuing the run of evenly sized volumes
// before them; capped at the newest chapter when that is beyond the plan.
export function suggestRanges(plan: readonly PlanVol[], pending: readonly { n: number }[], lastNewChapter?: number | null): Map<number, Range> {
  const out = new Map<number, Range>();
  let vols = plan
    .map((v) => {
      const ints = v.chapters.filter(Number.isInteger);
      return ints.length ? { n: v.n, start: Math.min(...ints), end: Math.max(...ints) } : null;
    })
    .filter((v): v is { n: number; start: number; end: number } => !!v)
    .sort((a, b) => a.n - b.n);
  if (vols.length < 3 || !pending.length) return out;
  if (vols.length >= 4) vols = vols.slice(1);
  vols = vols.slice(-6);
  for (let i = 1; i < vols.length; i++) if (vols[i].n !== vols[i - 1].n + 1 || vols[i].start !== vols[i - 1].end + 1) return out;
  const sizes = vols.map((v) => v.end - v.start + 1).sort((a, b) => a - b);
  const m = sizes[Math.floor(sizes.length / 2)];
  if (m < 1 || sizes.some((s) => Math.abs(s - m) > Math.max(1, Math.round(0.2 * m)))) return out;
  const last = vols[vols.length - 1];
  const cap = lastNewChapter != null && Number.isFinite(lastNewChapter) && Math.floor(lastNewChapter) > last.end ? Math.floor(lastNewChapter) : null;
  for (const n of [...new Set(pending.map((p) => p.n))].filter((n) => n > last.n).sort((a, b) => a - b)) {
    const start = last.end + 1 + (n - last.n - 1) * m;
    if (cap !== null && start > cap) break;
    out.set(n, { start, end: cap !== null ? Math.min(cap, start + m - 1) : start + m - 1 });
  }
  return out;
}

export interface EditorRow {
  n: number;
  text: string;
  announced: boolean;
}

export interface RowCheck {
  parsed: ParsedRow;
  message: string | null;
  note: string | null;
}

// The messages of every row; the first clash is told on its later row.
export function checkRows(rows: readonly EditorRow[], catalog: readonly PlanVol[]): { checks: RowCheck[]; valid: boolean } {
  const parsed = rows.map((r) => parseRow(r.text));
  const messages: (string | null)[] = rows.map((r, i) => {
    if (!parsed[i].ok) return "Use chapter numbers and ranges, like 1-7, 7.5.";
    if (!parsed[i].chapters.length && !r.announced) return "Add its chapters, or remove the volume.";
    return null;
  });
  const owner = new Map<number, number>();
  let clashed = false;
  parsed.forEach((p, i) => {
    for (const c of p.chapters) {
      const j = owner.get(c);
      if (j === undefined) owner.set(c, i);
      else if (!clashed && !messages[i]) {
        messages[i] = `Chapter ${c} is in both ${volLabel(rows[j].n)} and ${volLabel(rows[i].n)}.`;
        clashed = true;
      }
    }
  });
  const was = new Map(catalog.map((v) => [v.n, rowText(v.chapters)]));
  const checks = rows.map((r, i) => {
    const now = parsed[i].ok ? rowText(parsed[i].chapters) : r.text.trim();
    const before = was.get(r.n);
    let note: string | null = null;
    if (before !== undefined) note = now !== before ? `was ${before}` : null;
    else if (now) note = r.announced ? "new volume, cover on MangaDex" : "new volume";
    return { parsed: parsed[i], message: messages[i], note };
  });
  return { checks, valid: messages.every((m) => !m) };
}

// The plan the rows make, empty rows left out.
export function rowsPlan(rows: readonly EditorRow[]): PlanVol[] {
  return rows.map((r) => ({ n: r.n, chapters: parseRow(r.text).chapters })).filter((v) => v.chapters.length);
}

export function samePlan(a: readonly PlanVol[], b: readonly PlanVol[]): boolean {
  const key = (p: readonly PlanVol[]) =>
    JSON.stringify(
      p
        .filter((v) => v.chapters.length)
        .map((v) => [v.n, [...v.chapters].sort((x, y) => x - y)])
        .sort((x, y) => (x[0] as number) - (y[0] as number)),
    );
  return key(a) === key(b);
}

// What "Save & suggest" sends to the catalog's reviewers.
export interface PlanEdit {
  kind: "edit";
  seriesId: string;
  title: string;
  fields: { volumePlan: PlanVol[]; volumes?: number };
  note?: string;
}

export const planSuggestions: { send(edit: PlanEdit): Promise<{ points?: number } | void> } = {
  // replaced by the account's contributions once someone is signed in
  send: () => Promise.reject(new Error("")),
};
