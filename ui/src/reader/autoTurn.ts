// Auto-turn: while on and the reader shows a page, turns (or scrolls) every
// few seconds; any change of the page, its layout or the interval starts
// the wait again, and the last opening stops it.
import type { ReaderState } from "./controller";
import { autoTurnStep } from "./logic";

export interface AutoTurnPorts {
  get(): ReaderState;
  set(patch: Partial<ReaderState>): void;
  canScrollDown(): boolean;
  scroller(): HTMLElement | null;
  chapterCount(): number;
  turn(): void;
}

export function createAutoTurn(o: AutoTurnPorts) {
  let key = "";
  let timer: ReturnType<typeof setTimeout> | null = null;
  let inReader = false;

  function schedule() {
    const s = o.get();
    const r = s.reader;
    const on = s.autoTurn && inReader && !!r;
    const next = on ? [r!.chapter_index, r!.page_index, s.readerMode, s.readerNext?.page_index, s.readerFit, s.readerZoom, s.readerLoading, s.autoTurnTick, s.autoTurnSecs].join("|") : "";
    if (next === key) return;
    key = next;
    if (timer) clearTimeout(timer);
    timer = null;
    if (on) timer = setTimeout(fire, s.autoTurnSecs * 1000);
  }

  function fire() {
    timer = null;
    key = "";
    o.set({ autoTurnTick: o.get().autoTurnTick + 1 });
    const s = o.get();
    if (s.readerLoading || (typeof document !== "undefined" && document.hidden)) return;
    const r = s.reader;
    if (!r) return;
    const sc = o.scroller();
    const step = autoTurnStep({ page: r, partner: !!s.readerNext, mode: s.readerMode, chapters: o.chapterCount(), canScrollDown: !!sc && o.canScrollDown() });
    if (step === "scroll") sc!.scrollBy({ top: Math.round(0.85 * sc!.clientHeight), behavior: "smooth" });
    else if (step === "stop") o.set({ autoTurn: false });
    else o.turn();
  }

  return {
    schedule,
    setInReader(on: boolean) {
      inReader = on;
      schedule();
    },
  };
}
