// Chapter lists ("1-8, 8.5"), volume plans held as texts per volume, and
// the checks, warnings and guesses of the chapters-per-volume editor.
export type Chapter = number | string;
export type PlanTexts = Record<string, string>;

const RANGE = /^(\d{1,5})[-–](\d{1,5})$/;
const SINGLE = /^(\d{1,5})(?:\.(\d{1,3}))?$/;

// The chapters of a list in written order, repeats dropped; null when invalid.
export function parseChapterList(text: string): Chapter[] | null {
  const out: Chapter[] = [];
  const seen = new Set<string>();
  const add = (c: Chapter) => {
    const key = String(c);
    if (!seen.has(key)) {
      seen.add(key);
      out.push(c);
    }
  };
  for (const piece of text.split(/[,;\s]+/)) {
    if (!piece) continue;
    const range = RANGE.exec(piece);
    if (range) {
      const a = Number(range[1]);
      const b = Number(range[2]);
      if (b < a || b - a > 2000) return null;
      for (let c = a; c <= b; c++) add(c);
      continue;
    }
    const one = SINGLE.exec(piece);
    if (!one) return null;
    const frac = (one[2] ?? "").replace(/0+$/, "");
    add(frac ? `${Number(one[1])}.${frac}` : Number(one[1]));
  }
  return out;
}

const isWhole = (c: Chapter) => typeof c === "number";

// The plan checks read every volume on each edit; most texts are unchanged,
// so their lists are kept (shared: callers here never change them).
const lists = new Map<string, Chapter[] | null>();
function listOf(text: string): Chapter[] | null {
  let list = lists.get(text);
  if (list === undefined) {
    if (lists.size > 4000) lists.clear();
    list = parseChapterList(text);
    lists.set(text, list);
  }
  return list;
}

export function formatChapterRanges(chapters: readonly Chapter[]): string {
  const seen = new Map<string, Chapter>();
  for (const c of chapters) if (!seen.has(String(c))) seen.set(String(c), c);
  const sorted = [...seen.values()].sort((a, b) => Number(a) - Number(b));
  const parts: string[] = [];
  let i = 0;
  while (i < sorted.length) {
    const c = sorted[i];
    if (!isWhole(c)) {
      parts.push(String(c));
      i++;
      continue;
    }
    let j = i;
    while (j + 1 < sorted.length && isWhole(sorted[j + 1]) && Number(sorted[j + 1]) === Number(sorted[j]) + 1) j++;
    parts.push(j > i ? `${c}-${sorted[j]}` : String(c));
    i = j + 1;
  }
  return parts.join(", ");
}

// "1", "1 and 2", "1, 2 and 3" … up to six, then "… and <rest> more".
export function numberList(items: readonly (number | string)[]): string {
  const t = items.map(String);
  if (t.length <= 1) return t[0] ?? "";
  if (t.length <= 6) return `${t.slice(0, -1).join(", ")} and ${t[t.length - 1]}`;
  return `${t.slice(0, 6).join(", ")} and ${t.length - 6} more`;
}

export const isOpenRange = (text: string): boolean => /^\s*\d+(?:\.\d+)?\s*[-–]\s*$/.test(text);
export const isFilled = (text: string | undefined): boolean => !!text && !!text.trim() && !isOpenRange(text);

export function cleanVolumeText(text: string): string {
  return text.replace(/[^0-9.,;\s–-]/g, "").slice(0, 200);
}

const numKeys = (plan: PlanTexts) =>
  Object.keys(plan)
    .map(Number)
    .filter((n) => Number.isInteger(n) && n > 0)
    .sort((a, b) => a - b);

// The count of volumes, or the highest filled volume when that is more.
export function shownVolumes(volumes: string, plan: PlanTexts): number {
  let top = Math.max(Number(volumes) || 0, 0);
  for (const k in plan) {
    const n = Number(k);
    if (n > top && Number.isInteger(n) && isFilled(plan[k])) top = n;
  }
  return top;
}

export function validatePlan(plan: PlanTexts): string | null {
  const owner = new Map<string, number>();
  const lists: [number, Chapter[]][] = [];
  for (const n of numKeys(plan)) {
    if (!isFilled(plan[n])) continue;
    const list = listOf(plan[n]);
    if (!list) return `Volume ${n}: write chapters like 1-8, 8.5`;
    lists.push([n, list]);
  }
  for (const [n, list] of lists)
    for (const c of list) {
      const key = String(c);
      const first = owner.get(key);
      if (first !== undefined) return `Chapter ${key} is in both volume ${first} and volume ${n}.`;
      owner.set(key, n);
    }
  return null;
}

export interface Reference {
  site: string;
  volumes: number;
}

export interface WarningInputs {
  plan: PlanTexts;
  volumes: string;
  chapters: string;
  reference?: Reference | null;
  questionOpen?: boolean;
  // The plan's check when already made (null: no error).
  planError?: string | null;
}

// The warnings under the editor, in order: reference, chapter count, then
// gaps and empty volumes (the caller shows the first four of those).
export function planWarnings(w: WarningInputs): { reference: string | null; count: string | null; rest: string[] } {
  const shown = shownVolumes(w.volumes, w.plan);
  let reference: string | null = null;
  if (w.reference && w.reference.volumes > 0 && shown > w.reference.volumes && !w.questionOpen) {
    const k = shown - w.reference.volumes;
    reference =
      k === 1
        ? `1 more volume than ${w.reference.site} lists. Say where it comes from in the note for the reviewer.`
        : `${k} more volumes than ${w.reference.site} lists. Say where they come from in the note for the reviewer.`;
  }
  const error = w.planError !== undefined ? w.planError : validatePlan(w.plan);
  if (error) return { reference, count: null, rest: [] };
  const valid = new Map<number, Chapter[]>();
  for (const n of numKeys(w.plan)) {
    if (!isFilled(w.plan[n])) continue;
    const list = listOf(w.plan[n]);
    if (list && list.length) valid.set(n, list);
  }
  const all = [...valid.values()].flat();
  const max = all.length ? Math.max(...all.map(Number)) : 0;
  const total = Number(w.chapters) || 0;
  const count = total > 0 && max > total ? `The volumes reach chapter ${max}, but Chapters says ${total}.` : null;
  const rest: string[] = [];
  const whole = [...new Set(all.filter(isWhole).map(Number))].sort((a, b) => a - b);
  for (let i = 1; i < whole.length; i++) {
    const a = whole[i - 1] + 1;
    const b = whole[i] - 1;
    if (b === a) rest.push(`Chapter ${a} is in no volume.`);
    else if (b > a) rest.push(`Chapters ${a}-${b} are in no volume.`);
  }
  const top = valid.size ? Math.max(...valid.keys()) : 0;
  const empty: number[] = [];
  for (let n = 1; n <= top; n++) if (!valid.has(n)) empty.push(n);
  if (empty.length === 1) rest.push(`Volume ${empty[0]} has no chapters yet.`);
  else if (empty.length > 1) rest.push(`Volumes ${numberList(empty)} have no chapters yet.`);
  return { reference, count, rest };
}

export interface Guess {
  start: number;
  guess: string;
}

// Guesses for volumes 1 to `shown`: each starts after the last chapter so
// far and is sized like the last three valid volumes.
export function planGuesses(plan: PlanTexts, shown: number): Map<number, Guess> {
  const out = new Map<number, Guess>();
  let last = 0;
  const counts: number[] = [];
  for (let n = 1; n <= shown; n++) {
    const start = last + 1;
    const recent = counts.slice(-3);
    const size = recent.length ? Math.round(recent.reduce((a, b) => a + b, 0) / recent.length) : 0;
    out.set(n, { start, guess: size > 0 ? (size === 1 ? `${start}` : `${start}-${start + size - 1}`) : "" });
    const text = plan[n] ?? "";
    const list = isFilled(text) ? listOf(text) : null;
    if (list && list.length) {
      last = Math.floor(Math.max(...list.map(Number)));
      const wholeCount = list.filter(isWhole).length;
      if (wholeCount > 0) counts.push(wholeCount);
    } else last += size;
  }
  return out;
}

// Enter/Tab completion of one volume's text.
export function completeVolume(text: string, guess: Guess | undefined): string {
  if (!guess) return text;
  if (!text.trim() || isOpenRange(text)) return guess.guess || text;
  const m = /^\s*(\d{1,5})\s*$/.exec(text);
  if (m && Number(m[1]) > guess.start) return `${guess.start}-${Number(m[1])}`;
  return text;
}

// The highest chapter of a text when it is whole, else null.
export function highestWhole(text: string): number | null {
  const list = parseChapterList(text);
  if (!list || !list.length) return null;
  const max = Math.max(...list.map(Number));
  return Number.isInteger(max) ? max : null;
}

const VOL_LINE = /^\s*(?:vol(?:ume)?\.?\s*)?(\d{1,4})\s*[:=]\s*(.*)$/i;
const VOL_WORD = /^\s*vol(?:ume)?\.?\s*(\d{1,4})\s+(.*)$/i;

// "Paste a list": one volume per line, optionally numbered.
export function readPastedList(text: string, plan: PlanTexts): PlanTexts {
  const out = { ...plan };
  let current = 0;
  for (const raw of text.slice(0, 20000).split(/\r?\n/)) {
    const line = raw.trim();
    if (!line) continue;
    const m = VOL_LINE.exec(line) ?? VOL_WORD.exec(line);
    current = m ? Number(m[1]) : current + 1;
    out[current] = cleanVolumeText(m ? m[2] : line).trim();
  }
  return out;
}

const TEXT_LINE = /^\s*vol(?:ume)?\.?\s*(\d{1,4})\s*:(.*)$/i;

// Text mode: the plan as "Volume <n>: <chapters>" lines, and read back.
export function planToText(plan: PlanTexts): string {
  return numKeys(plan)
    .filter((n) => (plan[n] ?? "").trim())
    .map((n) => `Volume ${n}: ${plan[n]}`)
    .join("\n");
}

export function readPlanText(text: string): PlanTexts {
  const out: PlanTexts = {};
  let current = 0;
  for (const line of text.split("\n")) {
    const m = TEXT_LINE.exec(line);
    if (m) {
      current = Number(m[1]);
      const rest = m[2].replace(/[^0-9.,;\s–-]/g, "").trim();
      if (rest) out[current] = rest;
    } else if (line.trim()) {
      current += 1;
      out[current] = line.replace(/[^0-9.,;\s–-]/g, "").trim();
    }
  }
  return out;
}

export interface TextEnter {
  text: string;
  caret: number;
  // The volume number that would be added, for the reference question.
  next: number;
}

// Enter in text mode at `caret`: when the caret's line ends with a range
// "a-b", the line is numbered and "Volume <w+1>: <b+1>-" follows it.
export function textModeEnter(text: string, caret: number): TextEnter | null {
  const lineStart = text.lastIndexOf("\n", caret - 1) + 1;
  const nl = text.indexOf("\n", caret);
  const lineEnd = nl < 0 ? text.length : nl;
  const line = text.slice(lineStart, lineEnd);
  const own = TEXT_LINE.exec(line);
  const body = own ? own[2] : line;
  const m = /(\d+(?:\.\d+)?)\s*[-‒–—―−]\s*(\d+(?:\.\d+)?)\s*$/.exec(body);
  if (!m || !Number.isInteger(Number(m[2]))) return null;
  const b = Number(m[2]);
  let w: number;
  if (own) w = Number(own[1]);
  else {
    const above = readPlanText(text.slice(0, lineStart));
    const keys = Object.keys(above).map(Number);
    w = (keys.length ? Math.max(...keys) : 0) + 1;
  }
  const head = own ? line : `Volume ${w}: ${line.trim()}`;
  const added = `Volume ${w + 1}: ${b + 1}-`;
  const before = text.slice(0, lineStart) + head + "\n" + added;
  return { text: before + text.slice(lineEnd), caret: before.length, next: w + 1 };
}
