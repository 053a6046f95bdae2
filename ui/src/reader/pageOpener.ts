// Opening a page: the spread's first page when spreads stand alone, the
// page from the cache in the same task or asked for with the loading state
// shown, its partner in two-page mode, the pages around it asked for ahead,
// and its progress written (once shown, with a page view). A later open
// wins: an earlier one's answers are dropped.
import type { ReaderPage } from "../model/wire";
import type { ReaderState } from "./controller";
import { preloadTargets, spreadSpan, spreadStart } from "./logic";
import type { createPageSource } from "./pageSource";
import type { createShownPages } from "./shownPages";

export interface OpenerPorts {
  get(): ReaderState;
  set(patch: Partial<ReaderState>): void;
  pages: ReturnType<typeof createPageSource>;
  hasBackend(): boolean;
  dropReports(): void; // a coalesced report of the page before
  shownPages: ReturnType<typeof createShownPages>;
  viewed(): boolean; // the page view reports what showed
  nextNonce(): number;
  chapterCount(): number;
  write(c: number, p: number, n: number): void;
}

export function createPageOpener(o: OpenerPorts) {
  let request = 0;

  async function open(c: number, p: number, fresh = false): Promise<void> {
    const s = o.get().series;
    if (!s?.path || !o.hasBackend()) return;
    const path = s.path;
    const double = o.get().readerMode === "double";
    let land: boolean[] | null = null;
    if (double && o.get().spreadsSolo) {
      land = await o.pages.landscapeOf(path, c);
      if (land) p = spreadStart(land, Math.min(p, land.length - 1));
    }
    const my = ++request;
    // A page already known turns in this task, with one render; only a page
    // that has to be asked for shows the loading state first.
    const known = fresh ? null : o.pages.cached(path, c, p);
    if (!known) o.set({ readerLoading: true, readerError: "" });
    try {
      const page = known ?? (await o.pages.page(path, c, p, fresh));
      if (my !== request) return;
      const i = page.page_index;
      o.dropReports();
      const waitForView = o.shownPages.showing(page.src, page.chapter_index, i, page.total_pages, o.viewed());
      o.set({
        reader: page,
        readerChapter: page.chapter_index,
        readerFailed: [],
        readerError: "",
        webtoonSeek: { page: page.page_index, nonce: o.nextNonce() },
      });
      if (double && i + 1 < page.total_pages && (!land || spreadSpan(land, i) === 2)) {
        try {
          const next = await o.pages.page(path, page.chapter_index, i + 1);
          if (my === request) o.set({ readerNext: next });
        } catch {
          if (my === request) o.set({ readerNext: null });
        }
      } else o.set({ readerNext: null });
      preloadAround(path, page, my);
      if (!waitForView) o.write(page.chapter_index, i, page.total_pages);
    } catch (e) {
      if (my !== request) return;
      const last = Math.max(0, o.chapterCount() - 1);
      o.shownPages.forget();
      o.set({
        reader: null,
        readerChapter: Math.min(Math.max(0, c), last),
        readerFailed: [],
        readerError: e instanceof Error ? e.message : String(e),
      });
    } finally {
      if (my === request) o.set({ readerLoading: false });
    }
  }

  function preloadAround(path: string, page: ReaderPage, my: number) {
    const want = preloadTargets(page, o.get().readerMode);
    (async () => {
      for (const [c, p] of want) {
        if (my !== request) return;
        await o.pages.page(path, c, p).catch(() => {});
      }
    })();
  }

  return { open, request: () => request };
}
