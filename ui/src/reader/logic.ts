// Pure reading rules: spreads, steps, seeks, page URLs, backgrounds and the
// trackpad swipe latch.
import type { ReaderChapter, ReaderPage } from "../model/wire";

export type ReaderMode = "single" | "double" | "webtoon";
export type Direction = "ltr" | "rtl";

// Pages a spread at page i covers (landscape list known, two-page mode).
export function spreadSpan(landscape: boolean[], i: number): number {
  if (landscape[i]) return 1;
  if (i + 1 < landscape.length && !landscape[i + 1]) return 2;
  return 1;
}

// The last spread start not past page p.
export function spreadStart(landscape: boolean[], p: number): number {
  let start = 0;
  let i = 0;
  while (i <= p && i < landscape.length) {
    start = i;
    i += spreadSpan(landscape, i);
  }
  return start;
}

// Step forward from page i: the span when the landscape list is known.
export function stepAt(mode: ReaderMode, landscape: boolean[] | null, i: number): number {
  if (mode === "double" && landscape) return spreadSpan(landscape, i);
  return mode === "double" ? 2 : 1;
}

const PG = /([?&]pg=)\d+/;
const CH = /([?&]c=)\d+/;

export function pageSrc(src: string, page: number): string {
  return src.replace(PG, `$1${page}`);
}

export function chapterPageSrc(src: string, chapter: number, page: number): string {
  return src.replace(CH, `$1${chapter}`).replace(PG, `$1${page}`);
}

export function chapterSrcs(src: string, total: number): string[] {
  const out: string[] = [];
  for (let i = 0; i < total; i++) out.push(pageSrc(src, i));
  return out;
}

// The page-edit epoch a URL carries (0 when absent).
export function urlEpoch(src: string): number {
  const m = /[?&]e=(\d+)/.exec(src);
  return m ? Number(m[1]) : 0;
}

export function seekPage(f: number, total: number): number {
  const c = Math.min(1, Math.max(0, Number.isFinite(f) ? f : 0));
  return Math.round(c * Math.max(0, total - 1));
}

// Volume seek: the volume's chapter range around `chapter` and the target
// (chapter, page) for fraction f; null falls back to the chapter seek.
export function volumeSeekTarget(
  f: number,
  chapter: number,
  starts: number[],
  chapters: ReaderChapter[],
  totalChapters: number,
): { chapter: number; page: number } | null {
  if (chapters.length !== totalChapters || chapters.length === 0) return null;
  const sorted = [...starts].sort((a, b) => a - b);
  let from = 0;
  let to = chapters.length;
  for (const s of sorted) {
    if (s <= chapter) from = s;
    else {
      to = s;
      break;
    }
  }
  const range = chapters.slice(from, to);
  const T = range.reduce((a, c) => a + c.page_count, 0);
  if (T <= 0) return null;
  let t = seekPage(f, T);
  for (const c of range) {
    if (t < c.page_count) return { chapter: c.index, page: t };
    t -= c.page_count;
  }
  const last = range[range.length - 1];
  return { chapter: last.index, page: Math.max(0, last.page_count - 1) };
}

export const BACKGROUNDS: { value: string; label: string; screen?: string; page?: string }[] = [
  { value: "default", label: "Theme" },
  { value: "black", label: "Black", screen: "#000000", page: "#000000" },
  { value: "gray", label: "Dark gray", screen: "#1b1d23", page: "#101116" },
  { value: "sepia", label: "Sepia", screen: "#e7dcc4", page: "#f3ead2" },
  { value: "light", label: "Light", screen: "#eceef3", page: "#ffffff" },
];

// The style variables of a background choice ({} for the theme's own).
export function backgroundVars(bg: string): Record<string, string> {
  const known = BACKGROUNDS.find((b) => b.value === bg);
  if (known?.screen && known.page) return { "--reader-bg": known.screen, "--reader-page-bg": known.page };
  if (/^#[0-9a-fA-F]{6}$/.test(bg)) return { "--reader-bg": bg, "--reader-page-bg": bg };
  return {};
}

export const AUTO_TURN_CHOICES = [5, 10, 15, 20, 30, 45, 60, 90];

export function intervalLabel(s: number): string {
  if (s < 60) return `${s}s`;
  const m = Math.floor(s / 60);
  const r = s % 60;
  return r ? `${m}m${r}` : `${m}m`;
}

export function pageLabel(page: ReaderPage, partner: boolean): string {
  const a = page.page_index + 1;
  return partner ? `Pages ${a}-${a + 1} / ${page.total_pages}` : `Page ${a} / ${page.total_pages}`;
}


// Trackpad swipe latch. Feed horizontal wheel deltas (px); each call answers
// +1 (forward), -1 (back) or 0.
export interface SwipeState {
  lastAt: number;
  sumX: number;
  sumY: number;
  axis: "x" | "y" | null;
  dist: number;
  v: number;
  latched: boolean;
  lastTurn: number;
  peak: number;
  low: number;
}

export function newSwipe(): SwipeState {
  return { lastAt: -Infinity, sumX: 0, sumY: 0, axis: null, dist: 0, v: 0, latched: false, lastTurn: 0, peak: 0, low: 0 };
}

export interface SwipeResult {
  turn: -1 | 0 | 1;
  handled: boolean; // the default action should be prevented
}

export function feedSwipe(s: SwipeState, dx: number, dy: number, at: number, direction: Direction): SwipeResult {
  if (at - s.lastAt > 180) Object.assign(s, newSwipe());
  s.lastAt = at;
  if (s.axis === null) {
    s.sumX += Math.abs(dx);
    s.sumY += Math.abs(dy);
    if (s.sumX + s.sumY < 4) return { turn: 0, handled: s.sumX > s.sumY };
    s.axis = s.sumX > s.sumY ? "x" : "y";
  }
  if (s.axis === "y") return { turn: 0, handled: false };
  s.v = 0.35 * dx + 0.65 * s.v;
  const speed = Math.abs(s.v);
  if (s.latched) {
    if (speed < s.low) s.low = speed;
    const reversal = Math.sign(s.v) === -s.lastTurn && speed >= 6;
    const push = speed >= 6 && s.low < 0.6 * s.peak && speed > 2.2 * s.low;
    if (!reversal && !push) {
      // Still rising: the peak moves up and the lowest value with it.
      if (speed > s.peak) s.peak = s.low = speed;
      return { turn: 0, handled: true };
    }
    s.latched = false;
    s.dist = 0;
  }
  s.dist += dx;
  if (Math.abs(s.dist) < 50) return { turn: 0, handled: true };
  const positive = s.dist > 0;
  s.dist = 0;
  s.latched = true;
  s.lastTurn = positive ? 1 : -1;
  s.peak = speed;
  s.low = speed;
  const forward = positive === (direction === "ltr");
  return { turn: forward ? 1 : -1, handled: true };
}

// Zoom about a point: the new offsets keep (px, py) fixed.
export function zoomAt(
  z: number,
  x: number,
  y: number,
  z2: number,
  px: number,
  py: number,
  w: number,
  h: number,
): { z: number; x: number; y: number } {
  if (z2 <= 1) return { z: 1, x: 0, y: 0 };
  return {
    z: z2,
    x: clampPan(px - (z2 / z) * (px - x), z2, w),
    y: clampPan(py - (z2 / z) * (py - y), z2, h),
  };
}

// A pan offset kept so the zoomed content still covers a `size` px box.
export const clampPan = (v: number, z: number, size: number) => Math.min(0, Math.max((1 - z) * size, v));

// A chapter label without its "Vol. N ·" prefix.
export const trimVol = (label: string | undefined) => (label ?? "").replace(/^Vol[^·]*·\s*/, "");

// The volume holding `chapter`: the last one, in card order, starting at or
// before it; -1 before the first.
export function volumeIndexOf(starts: number[], chapter: number): number {
  return starts.reduce((acc, s, i) => (s <= chapter ? i : acc), -1);
}

// The scrubber over one volume (chapters start … end − 1): its page count,
// where the shown page lies, and where each chapter begins.
export interface VolumeScrub {
  total: number;
  current: number;
  chapterStarts: number[];
  labels: string[];
}

export function volumeScrub(chapters: ReaderChapter[], page: ReaderPage, start: number, end: number): VolumeScrub | null {
  const list = chapters.slice(start, end);
  let total = 0;
  let current = 0;
  const chapterStarts: number[] = [];
  for (const c of list) {
    chapterStarts.push(total);
    if (c.index === page.chapter_index) current = total + page.page_index;
    total += c.page_count;
  }
  return total > 0 ? { total, current, chapterStarts, labels: list.map((c) => c.label) } : null;
}

// Scrubber ticks at each chapter's first page; `first` numbers unlabelled chapters.
export function scrubTicks(v: VolumeScrub, first: number): { at: number; label: string }[] {
  return v.chapterStarts.map((s, i) => ({ at: s / Math.max(1, v.total - 1), label: v.labels[i] || `Chapter ${first + i + 1}` }));
}

// The pages the book turns through: every page of the shown page's volume
// when all chapters are known, else the shown chapter's pages.
export function bookPages(
  chapters: ReaderChapter[],
  starts: number[],
  at: { src: string; chapter: number; totalPages: number; totalChapters: number },
): { c: number; p: number; src: string }[] {
  const out: { c: number; p: number; src: string }[] = [];
  if (chapters.length !== at.totalChapters || starts.length === 0) {
    for (let p = 0; p < at.totalPages; p++) out.push({ c: at.chapter, p, src: chapterPageSrc(at.src, at.chapter, p) });
    return out;
  }
  let from = 0;
  let to = chapters.length;
  for (const s of [...starts].sort((a, b) => a - b)) {
    if (s <= at.chapter) from = s;
    else {
      to = s;
      break;
    }
  }
  for (const c of chapters.slice(from, to)) for (let p = 0; p < c.page_count; p++) out.push({ c: c.index, p, src: chapterPageSrc(at.src, c.index, p) });
  return out;
}

// The page asked for to mean "the chapter's last".
export const LAST_PAGE = 999999;

export interface TurnFrom {
  page: ReaderPage | null; // the page shown
  failedChapter: number | null; // without one: the chapter that could not be read
  mode: ReaderMode;
  landscape: boolean[] | null; // known spreads of the page's chapter (two pages, spreads alone)
  chapters: number;
}

// Where the next turn goes: the next page or spread, else the next
// chapter's first page; the strip turns whole chapters. None at the end.
export function nextTurn(o: TurnFrom): { chapter: number; page: number } | null {
  const r = o.page;
  if (!r) return o.failedChapter !== null && o.failedChapter + 1 < o.chapters ? { chapter: o.failedChapter + 1, page: 0 } : null;
  const nextChapter = r.chapter_index + 1 < o.chapters ? { chapter: r.chapter_index + 1, page: 0 } : null;
  if (o.mode === "webtoon") return nextChapter;
  const step = stepAt(o.mode, o.landscape, r.page_index);
  if (r.page_index + step < r.total_pages) return { chapter: r.chapter_index, page: r.page_index + step };
  return nextChapter;
}

// Where the previous turn goes: the spread or page before, else the last
// page of the chapter before (its first in the strip). None at the start.
export function previousTurn(o: TurnFrom): { chapter: number; page: number } | null {
  const r = o.page;
  if (!r) return o.failedChapter !== null && o.failedChapter > 0 ? { chapter: o.failedChapter - 1, page: LAST_PAGE } : null;
  const c = r.chapter_index;
  if (o.mode === "webtoon") return c > 0 ? { chapter: c - 1, page: 0 } : null;
  if (r.page_index > 0) {
    if (o.landscape) return { chapter: c, page: spreadStart(o.landscape, r.page_index - 1) };
    return { chapter: c, page: Math.max(0, r.page_index - stepAt(o.mode, null, 0)) };
  }
  return c > 0 ? { chapter: c - 1, page: LAST_PAGE } : null;
}

// The pages worth asking for after `page` shows: the next three past the
// opening, the one before, and the next chapter's first near the end.
export function preloadTargets(page: ReaderPage, mode: ReaderMode): [number, number][] {
  const s = mode === "double" ? 2 : 1;
  const i = page.page_index;
  const want: [number, number][] = [];
  for (const k of [1, 2, 3]) if (i + s - 1 + k < page.total_pages) want.push([page.chapter_index, i + s - 1 + k]);
  if (i > 0) want.push([page.chapter_index, i - 1]);
  if (page.chapter_index + 1 < page.total_chapters && page.total_pages - (i + s) <= 3) want.push([page.chapter_index + 1, 0]);
  return want;
}

export type KeyAction = "next" | "prev" | "scrollDown" | "scrollUp" | "home" | "end" | "fullscreen" | "autoTurn" | "escape";

// What a key does in the reader; the space and arrow keys scroll a page
// that can scroll before they turn.
export function readerKeyAction(key: string, canDown: boolean, canUp: boolean): KeyAction | null {
  if (key === "ArrowRight") return "next";
  if (key === "ArrowLeft") return "prev";
  if (key === " " || key === "PageDown" || key === "ArrowDown") return canDown ? "scrollDown" : "next";
  if (key === "PageUp" || key === "ArrowUp") return canUp ? "scrollUp" : "prev";
  if (key === "Home") return "home";
  if (key === "End") return "end";
  if (key === "f" || key === "F") return "fullscreen";
  if (key === "p" || key === "P") return "autoTurn";
  if (key === "Escape") return "escape";
  return null;
}

// What a due auto-turn does: scroll a page that can scroll, stop on the
// last opening, else turn.
export function autoTurnStep(o: { page: ReaderPage; partner: boolean; mode: ReaderMode; chapters: number; canScrollDown: boolean }): "scroll" | "stop" | "turn" {
  if (o.canScrollDown) return "scroll";
  const lastChapter = o.page.chapter_index + 1 >= o.chapters;
  const span = o.partner ? 2 : 1;
  if (lastChapter && (o.mode === "webtoon" || o.page.page_index + span >= o.page.total_pages)) return "stop";
  return "turn";
}

// `s` with `patch` laid over it, or `s` itself when the patch changes
// nothing (an empty list stands for any other), so a turn notifies once.
export function patched<S extends object>(s: S, patch: Partial<S>): S {
  let next: S | null = null;
  for (const k of Object.keys(patch) as (keyof S)[]) {
    const a = s[k];
    const b = patch[k];
    if (Object.is(a, b) || (Array.isArray(a) && Array.isArray(b) && a.length === 0 && b.length === 0)) continue;
    next ??= { ...s };
    (next as Record<keyof S, unknown>)[k] = b;
  }
  return next ?? s;
}
