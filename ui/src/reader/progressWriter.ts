// Reading progress as the reader reports it: a page shown is written at
// once, unless one was written less than COALESCE_MS ago; then only the last
// page reported in that window is written when it ends.
import type { SeriesRecord } from "../model/series";

export const COALESCE_MS = 300;

export interface ProgressDeps {
  now: () => number;
  record: (s: SeriesRecord, c: number, p: number, n: number) => void;
  series: () => SeriesRecord | null;
}

export function createProgressWriter(deps: ProgressDeps) {
  let pending: { c: number; p: number; n: number } | null = null;
  let lastWrite = -Infinity;
  let timer: ReturnType<typeof setTimeout> | null = null;

  function write(c: number, p: number, n: number) {
    const s = deps.series();
    if (!s) return;
    lastWrite = deps.now();
    deps.record(s, c, p, n);
  }
  function flush() {
    if (timer) clearTimeout(timer);
    timer = null;
    if (pending) {
      const { c, p, n } = pending;
      pending = null;
      write(c, p, n);
    }
  }
  return {
    write,
    flush,
    report(c: number, p: number, n: number) {
      pending = { c, p, n };
      if (timer) return;
      const wait = COALESCE_MS - (deps.now() - lastWrite);
      if (wait <= 0) flush();
      else timer = setTimeout(flush, wait);
    },
    // A newer page replaces whatever was waiting.
    drop() {
      pending = null;
    },
  };
}
