// Live progress of queue entries, in memory only. Listeners hear at most
// one notice per 250 ms window; a change inside the window is announced at
// its end.
import type { SuwaProgress } from "../model/suwayomi";

export const PROGRESS_WINDOW_MS = 250;

export class DownloadProgressStore {
  private map = new Map<string, SuwaProgress>();
  private subs = new Set<() => void>();
  private last = -Infinity;
  private pending: ReturnType<typeof setTimeout> | null = null;
  private version = 0;

  get(id: string): SuwaProgress | undefined {
    return this.map.get(id);
  }
  // Changes with every announced change; for useSyncExternalStore.
  snapshot = (): number => this.version;

  set(id: string, p: SuwaProgress): void {
    this.map.set(id, p);
    this.changed();
  }
  clear(id: string): void {
    if (this.map.delete(id)) this.changed();
  }
  subscribe = (fn: () => void): (() => void) => {
    this.subs.add(fn);
    return () => {
      this.subs.delete(fn);
    };
  };

  private changed() {
    if (this.pending) return;
    const now = Date.now();
    const wait = this.last + PROGRESS_WINDOW_MS - now;
    if (wait <= 0) this.announce(now);
    else
      this.pending = setTimeout(() => {
        this.pending = null;
        this.announce(Date.now());
      }, wait);
  }
  private announce(now: number) {
    this.last = now;
    this.version += 1;
    for (const fn of [...this.subs]) fn();
  }
}
