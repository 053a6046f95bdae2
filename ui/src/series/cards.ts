// Volume cards of a series and their progress.
import type { SeriesVolume } from "../model/wire";

export const pad2 = (n: number | string) => String(n).padStart(2, "0");

export interface CardSeries {
  chapters?: number;
  vols?: number;
  read?: number;
  volumeArchives?: boolean;
  volumesEstimated?: boolean;
}

export interface VolumeCard {
  n: string;
  startIndex: number;
  endIndex: number;
  chapters: { num: number; index: number }[];
  count: number;
  done: boolean;
  wholeVolume: boolean;
  chapterUnit: boolean;
  bytes: number;
  range: string;
  chLabel: string;
  pill: string;
}

export const plainNumber = (n: number) => String(Number(n.toFixed(6)));

function finish(
  s: CardSeries,
  raw: { n: string; chapters: { num: number; index: number }[]; bytes?: number; whole?: boolean; unit?: boolean; known: boolean },
): VolumeCard {
  const idx = raw.chapters.map((c) => c.index);
  const startIndex = idx.length ? Math.min(...idx) : 0;
  const endIndex = idx.length ? Math.max(...idx) : startIndex;
  const count = raw.chapters.length;
  const read = s.read ?? 0;
  const done = count > 0 && endIndex < read;
  const nums = raw.chapters.map((c) => c.num);
  const range = raw.known && nums.length ? `Ch. ${plainNumber(nums[0])}–${plainNumber(nums[nums.length - 1])}` : "";
  const chLabel = raw.known ? `${count} ${count === 1 ? "chapter" : "chapters"}` : "";
  let pill = "";
  if (done) pill = "✓ Read";
  else if (read > startIndex && read <= endIndex) pill = `${Math.min(count, Math.max(0, read - startIndex))}/${count}`;
  else if (raw.known) pill = `${count} ch`;
  return {
    n: raw.n,
    startIndex,
    endIndex,
    chapters: raw.chapters,
    count,
    done,
    wholeVolume: !!raw.whole,
    chapterUnit: !!raw.unit,
    bytes: raw.bytes ?? 0,
    range,
    chLabel,
    pill,
  };
}

const numberAt = (numbers: (number | null)[] | null, total: number, i: number) =>
  numbers && numbers.length === total && typeof numbers[i] === "number" ? (numbers[i] as number) : i + 1;

// The cards shown for a series: chapter mode, backend volumes, volume
// archives, else evenly estimated volumes.
export function buildCards(s: CardSeries, volumes: SeriesVolume[] | null, numbers: (number | null)[] | null): VolumeCard[] {
  const total = s.chapters ?? 0;
  let cards: VolumeCard[];
  if (s.volumesEstimated && !s.volumeArchives && !volumes?.length) {
    const seen = new Map<string, number>();
    cards = [];
    for (let i = 0; i < total; i++) {
      const num = numberAt(numbers, total, i);
      const base = pad2Number(num);
      const k = (seen.get(base) ?? 0) + 1;
      seen.set(base, k);
      cards.push(finish(s, { n: k > 1 ? `${base} (${k})` : base, chapters: [{ num, index: i }], unit: true, known: true }));
    }
  } else if (volumes?.length) {
    cards = volumes
      .filter((v) => v.chapters.length > 0)
      .map((v) => finish(s, { n: pad2Number(v.n), chapters: v.chapters, bytes: v.bytes, known: true }));
  } else if (s.volumeArchives) {
    cards = [];
    for (let i = 0; i < total; i++) cards.push(finish(s, { n: pad2(i + 1), chapters: [{ num: i + 1, index: i }], whole: true, known: false }));
  } else {
    const per = Math.ceil(total / Math.max(1, s.vols ?? 1));
    cards = [];
    for (let a = 1; per > 0 && (a - 1) * per < total; a++) {
      const chapters = [];
      for (let i = (a - 1) * per; i < Math.min(a * per, total); i++) chapters.push({ num: numberAt(numbers, total, i), index: i });
      cards.push(finish(s, { n: pad2(a), chapters, known: true }));
    }
  }
  return cards.filter((c) => c.startIndex < total);
}

function pad2Number(n: number): string {
  const t = plainNumber(n);
  return Number.isInteger(n) && n >= 0 && n < 10 ? pad2(n) : t;
}

// Chapter indices of card i: its chapters, else up to the next card's start.
export function cardIndices(cards: VolumeCard[], i: number): number[] {
  const c = cards[i];
  if (c.chapters.length) return c.chapters.map((x) => x.index);
  const next = cards[i + 1]?.startIndex;
  if (next === undefined) return [c.startIndex];
  const out = [];
  for (let k = c.startIndex; k < next; k++) out.push(k);
  return out;
}

// Fraction read of card i (null when nothing recorded) and whether it counts as read.
export function volumeProgress(
  cards: VolumeCard[],
  i: number,
  pageCounts: number[],
  chapterPages: Record<string, number>,
  read: number,
  override: boolean | undefined,
): { fraction: number | null; isRead: boolean } {
  if (override === true) return { fraction: 1, isRead: true };
  if (override === false) return { fraction: 0, isRead: false };
  let passed = 0;
  let reached = 0;
  let readPages = 0;
  let any = false;
  for (const ch of cardIndices(cards, i)) {
    const N = pageCounts[ch] ?? 0;
    const p = chapterPages[ch];
    if (typeof p === "number") {
      any = true;
      reached = passed + (p + 2 >= N ? N : p + 1);
    }
    if (ch < read) readPages += N;
    passed += N;
  }
  const fraction = !any || passed === 0 ? null : Math.min(1, Math.max(reached, readPages) / passed);
  return { fraction, isRead: fraction === null ? cards[i].done : fraction === 1 };
}

// "Ch. {num}" in chapter mode, else "Vol. {nn} · Ch. {num}".
export function resumeLabel(cards: VolumeCard[], chapter: number): string {
  let card: VolumeCard | null = null;
  for (const c of cards) if (c.startIndex <= chapter) card = c;
  if (!card) return "";
  const num = card.chapters.find((c) => c.index === chapter)?.num;
  if (card.chapterUnit) return `Ch. ${num !== undefined ? plainNumber(num) : card.n}`;
  return num !== undefined && !card.wholeVolume ? `Vol. ${card.n} · Ch. ${plainNumber(num)}` : `Vol. ${card.n}`;
}

// The path without a leading home folder.
export function shortPath(path: string): string {
  return path.replace(/^\/(Users|home)\/[^/]+\//, "").replace(/^[A-Za-z]:\\Users\\[^\\]+\\/, "");
}

export function sizeText(bytes: number): string {
  if (bytes >= 1024 ** 3) return `${(bytes / 1024 ** 3).toFixed(1)} GB`;
  if (bytes >= 1024 ** 2) return `${Math.round(bytes / 1024 ** 2)} MB`;
  return `${Math.max(1, Math.round(bytes / 1024))} KB`;
}

// Grid card state: the read check, else the percentage once started.
export function gridState(isRead: boolean, pct: number, atResume: boolean): string {
  if (isRead) return "Read";
  if (pct <= 0) return "";
  return atResume ? `Reading · ${pct}%` : `${pct}%`;
}

// List card details: range · chapters · size, or "Full volume" for a bare archive.
export function listDetails(c: VolumeCard): string {
  const t = [c.range, c.chLabel, c.bytes ? sizeText(c.bytes) : ""].filter(Boolean).join(" · ");
  return t || (c.wholeVolume ? "Full volume" : "");
}

// List card pill: the progress state wins when it disagrees with the card's own.
export function listPill(c: VolumeCard, isRead: boolean): string {
  if (isRead && !c.done) return "✓ Read";
  if (!isRead && c.done) return "Unread";
  return c.pill;
}

// Which mark actions apply to the chosen volumes: a single volume hides the
// one it is already in.
export function markActions(readStates: boolean[]): { read: boolean; unread: boolean } {
  if (readStates.length === 1) return { read: !readStates[0], unread: readStates[0] };
  return { read: readStates.length > 0, unread: readStates.length > 0 };
}

// "Ch. {a}–{b}" or "Ch. {a}" for a chapter group; none for whole volumes.
export function groupRange(c: VolumeCard): string {
  if (c.wholeVolume || !c.chapters.length) return "";
  const a = plainNumber(c.chapters[0].num);
  const b = plainNumber(c.chapters[c.chapters.length - 1].num);
  return c.chapters.length > 1 && a !== b ? `Ch. ${a}–${b}` : `Ch. ${a}`;
}

// State of one chapter in the chapters tab.
export function chapterState(index: number, read: number, resume: number, lastPage: number | undefined, pages: number | undefined): string {
  if (read > 0 && index === resume) return "continue here";
  if (index < read) return "read";
  if (typeof lastPage === "number") return pages ? `page ${lastPage + 1} of ${pages}` : "started";
  return "unread";
}

// Where opening the volume that starts at chapter `start` begins reading: the
// last place read when it lies inside that volume, else the volume's start.
export function volumeStart(
  start: number,
  starts: number[],
  s: { lastChapterIndex?: number; lastPageIndex?: number },
): { chapterIndex: number; pageIndex: number | null } {
  const e = [...starts].sort((a, b) => a - b).find((x) => x > start);
  const L = Number(s.lastChapterIndex ?? -1);
  const P = Number(s.lastPageIndex ?? 0);
  if (start <= L && (e === undefined || L < e) && (L > start || P > 0)) return { chapterIndex: L, pageIndex: P };
  return { chapterIndex: start, pageIndex: null };
}
