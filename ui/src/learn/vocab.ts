// The vocabulary: saved words with the tutor's answer and a spaced-repetition
// review state. The rules are plain functions; the store keeps the array in
// memory, in the IndexedDB store "varnel"/"kv" under `varnel.learn.vocab`
// (an older local-storage copy is read once and removed), and tells its
// subscribers about every change and every failed save.
import { kvRead, kvWrite } from "../model/kv";
import { readRaw, writeRaw } from "../model/settings";
import { createStore, useStore } from "../model/store";
import type { LearnExample } from "../model/wire";

export const VOCAB_KEY = "varnel.learn.vocab";
export const DAY = 86_400_000;

export type Srs = { due: number; interval: number; ease: number; reps: number; lapses: number };

export type VocabEntry = {
  id: string;
  text: string;
  translation: string;
  lemma: string;
  reading: string;
  definition: string;
  notes: string;
  pos: string;
  examples: LearnExample[];
  sentence: string;
  sentenceTranslation: string;
  source: string;
  target: string;
  series: string;
  seriesTitle: string;
  chapter: string;
  chapterIndex: number | null;
  page: number | null;
  added: number;
  srs: Srs;
  reviewed?: number;
};

export type NewEntry = Omit<VocabEntry, "id" | "added" | "srs" | "reviewed">;

export const newSrs = (now: number): Srs => ({ due: now, interval: 0, ease: 2.5, reps: 0, lapses: 0 });

export function newId(now: number, random: () => number = Math.random): string {
  let tail = "";
  for (let i = 0; i < 5; i++) tail += Math.floor(random() * 36).toString(36);
  return now.toString(36) + tail;
}

const sameKey = (e: { source: string; text: string }) => `${e.source}\u0001${e.text.trim().toLowerCase()}`;

// The old entry overlaid with the new fields (its id, added and review state
// kept) in its place, or a new entry first.
export function upsert(list: VocabEntry[], entry: NewEntry, now: number, id = newId(now)): VocabEntry[] {
  const key = sameKey(entry);
  const at = list.findIndex((e) => sameKey(e) === key);
  if (at < 0) return [{ ...entry, id, added: now, srs: newSrs(now) }, ...list];
  const old = list[at];
  const next = list.slice();
  next[at] = { ...old, ...entry, id: old.id, added: old.added, srs: old.srs };
  return next;
}

export const removeEntry = (list: VocabEntry[], id: string): VocabEntry[] =>
  list.some((e) => e.id === id) ? list.filter((e) => e.id !== id) : list;

const round2 = (n: number) => Math.round(n * 100) / 100;

// The review state after grade 0 Again, 1 Hard, 2 Good or 3 Easy at `now`.
export function schedule(srs: Partial<Srs> | undefined, grade: number, now: number): Srs {
  const s = { ...newSrs(now), ...(srs ?? {}) };
  if (grade <= 0)
    return { due: now + 10 * 60_000, interval: 0, ease: Math.max(1.3, round2(s.ease - 0.2)), reps: 0, lapses: s.lapses + 1 };
  let interval: number;
  let ease = s.ease;
  if (grade === 1) {
    interval = s.reps === 0 ? 0.25 : Math.max(1, s.interval * 1.2);
    ease = Math.max(1.3, round2(s.ease - 0.15));
  } else if (grade === 2) {
    interval = s.reps === 0 ? 1 : s.reps === 1 ? 3 : s.interval * s.ease;
  } else {
    interval = s.reps === 0 ? 4 : Math.max(s.interval * s.ease * 1.3, s.interval + 1);
    ease = round2(s.ease + 0.15);
  }
  interval = round2(interval);
  return { due: now + interval * DAY, interval, ease, reps: s.reps + 1, lapses: s.lapses };
}

export function gradeEntry(list: VocabEntry[], id: string, grade: number, now: number): VocabEntry[] {
  const at = list.findIndex((e) => e.id === id);
  if (at < 0) return list;
  const next = list.slice();
  next[at] = { ...list[at], srs: schedule(list[at].srs, grade, now), reviewed: now };
  return next;
}

// The label on a grade button: the due time of that grade from time 0.
export function intervalLabel(srs: Partial<Srs> | undefined, grade: number): string {
  const d = schedule(srs, grade, 0).due;
  if (d < 3_600_000) return `${Math.round(d / 60_000)} min`;
  if (d < DAY) return `${Math.round(d / 3_600_000)} h`;
  const n = Math.round(d / DAY);
  if (n < 31) return `${n} ${n === 1 ? "day" : "days"}`;
  if (n < 365) return `${Math.round(n / 30)} mo`;
  return `${(n / 365).toFixed(1)} yr`;
}

export function dueIn(due: number, now: number): string {
  const d = due - now;
  if (d <= 0) return "due";
  if (d < 3_600_000) return `in ${Math.max(1, Math.round(d / 60_000))} min`;
  if (d < DAY) return `in ${Math.round(d / 3_600_000)} h`;
  return `in ${Math.round(d / DAY)} d`;
}

export const dueList = (list: VocabEntry[], now: number): VocabEntry[] =>
  list.filter((e) => (e.srs?.due ?? 0) <= now).sort((a, b) => (a.srs?.due ?? 0) - (b.srs?.due ?? 0));

export type Segment = { text: string; word: boolean };

const LETTER = /\p{L}/u;
const FALLBACK_SPLIT = /(\s+|[.,!?;:"“”…()]+)/u;

// The bubble's text as segments, each flagged as a word or not.
export function segment(text: string, lang: string): Segment[] {
  const Seg = (Intl as unknown as { Segmenter?: typeof Intl.Segmenter }).Segmenter;
  if (Seg) {
    try {
      return [...new Seg(lang, { granularity: "word" }).segment(text)].map((s) => ({ text: s.segment, word: !!s.isWordLike }));
    } catch {
      // an unknown language tag: the fallback below
    }
  }
  return text
    .split(FALLBACK_SPLIT)
    .filter((p) => p !== "")
    .map((p) => ({ text: p, word: LETTER.test(p) }));
}

const UNSPACED = /^(ja|zh|th|lo|km|my)/;

// The saved entries of `source` that the bubble holds.
export function savedInBubble(list: VocabEntry[], text: string, source: string): VocabEntry[] {
  const lower = text.toLowerCase();
  const spaced = !UNSPACED.test(source);
  let words: Set<string> | null = null;
  return list.filter((e) => {
    if (e.source !== source) return false;
    const t = e.text.trim().toLowerCase();
    if (!t) return false;
    if (spaced && !/\s/.test(t)) {
      words ??= new Set(segment(text, source).filter((s) => s.word).map((s) => s.text.toLowerCase()));
      return words.has(t);
    }
    return lower.includes(t);
  });
}

// The store.

export type VocabState = { list: VocabEntry[]; loaded: boolean; saveError: string };

const state = createStore<VocabState>({ list: [], loaded: false, saveError: "" });
let loading: Promise<void> | null = null;
let writing: Promise<void> = Promise.resolve();

function parseOld(raw: string | null): VocabEntry[] | null {
  if (raw === null) return null;
  try {
    const v = JSON.parse(raw) as unknown;
    return Array.isArray(v) ? (v as VocabEntry[]) : [];
  } catch {
    return [];
  }
}

// Reads IndexedDB once; an older local-storage value moves over first.
export function loadVocab(): Promise<void> {
  if (loading) return loading;
  loading = (async () => {
    let list: VocabEntry[] = [];
    let error = "";
    try {
      const stored = await kvRead<VocabEntry[]>(VOCAB_KEY);
      const old = parseOld(readRaw(VOCAB_KEY));
      if (Array.isArray(stored)) list = stored;
      else if (old) {
        list = old;
        await kvWrite(VOCAB_KEY, list);
      }
      if (old) writeRaw(VOCAB_KEY, null);
    } catch (e) {
      // without IndexedDB the old copy is still read, and saving says why it fails
      list = parseOld(readRaw(VOCAB_KEY)) ?? [];
      error = saveErrorText(e);
    }
    // changes made while loading go on top of what was stored
    const early = state.get();
    state.set({ list: early.loaded ? early.list : list, loaded: true, saveError: error });
  })();
  return loading;
}

export const saveErrorText = (e: unknown): string =>
  `Your vocabulary couldn't be saved (${e instanceof Error ? e.message : String(e)}). Changes stay until Varnel closes.`;

// Writes go one after another, so the last change is the one kept.
function commit(next: VocabEntry[]): Promise<void> {
  state.set((s) => ({ ...s, list: next, loaded: true }));
  writing = writing.then(() =>
    kvWrite(VOCAB_KEY, next).then(
      () => {
        if (state.get().saveError) state.set((s) => ({ ...s, saveError: "" }));
      },
      (e) => state.set((s) => ({ ...s, saveError: saveErrorText(e) })),
    ),
  );
  return writing;
}

export const vocabStore = {
  get: () => state.get().list,
  state: () => state.get(),
  subscribe: state.subscribe,
  save: (entry: NewEntry, now = Date.now()) => commit(upsert(state.get().list, entry, now)),
  remove: (id: string) => commit(removeEntry(state.get().list, id)),
  grade: (id: string, grade: number, now = Date.now()) => commit(gradeEntry(state.get().list, id, grade, now)),
  due: (now = Date.now()) => dueList(state.get().list, now),
  // tests only
  resetForTesting() {
    loading = null;
    writing = Promise.resolve();
    state.set({ list: [], loaded: false, saveError: "" });
  },
};

export function useVocab(): VocabState {
  void loadVocab();
  return useStore(state);
}

// The end-to-end tests and the benchmark reach the store; a production build drops this.
if (import.meta.env.MODE !== "production" && typeof window !== "undefined")
  (window as unknown as { __varnelLearn: unknown }).__varnelLearn = { vocab: vocabStore, load: loadVocab, kvWrite };
