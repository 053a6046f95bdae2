// The reader's layout settings as commands: mode, direction, bubble order,
// fit, zoom, background, spreads alone and auto-turn. Each is kept for the
// series and, but for the bubble order, as the default.
import type { ReaderPage } from "../model/wire";
import { readerKeys } from "../model/keys";
import type { ReaderState } from "./controller";
import { spreadSpan, type Direction, type ReaderMode } from "./logic";
import { seriesSetting, type Fit } from "./seriesSettings";

export interface SettingsPorts {
  get(): ReaderState;
  set(patch: Partial<ReaderState>): void;
  storeSeries(field: string, v: unknown): void;
  knownLandscape(c: number): boolean[] | null;
  request(): number; // the latest page request's number
  getReaderPage(path: string, c: number, p: number): Promise<ReaderPage>;
  openReaderPage(c: number, p: number): Promise<void>;
}

export function readerSettingsCommands(o: SettingsPorts) {
  const { get, set, storeSeries } = o;

  // The partner page of a two-page opening, once the mode asks for one.
  async function fetchPartner() {
    const r = get().reader;
    const s = get().series;
    if (!r || !s) return;
    if (get().readerMode !== "double" || r.page_index + 1 >= r.total_pages) return set({ readerNext: null });
    const land = o.knownLandscape(r.chapter_index);
    if (land && spreadSpan(land, r.page_index) !== 2) return set({ readerNext: null });
    const my = o.request();
    try {
      const next = await o.getReaderPage(s.path, r.chapter_index, r.page_index + 1);
      if (my === o.request()) set({ readerNext: next });
    } catch {
      /* partner failures are ignored */
    }
  }

  function setReadingMode(mode: ReaderMode, store = true) {
    set({ readerMode: mode });
    if (store) {
      readerKeys.mode.set(mode);
      storeSeries("mode", mode);
    }
    if (mode === "double") void fetchPartner();
    else set({ readerNext: null });
  }

  function both<K extends keyof ReaderState>(field: K, seriesField: string, v: ReaderState[K], global: (v: never) => void) {
    set({ [field]: v } as Partial<ReaderState>);
    global(v as never);
    storeSeries(seriesField, v);
  }

  return {
    setReadingMode,
    restoreReadingMode() {
      const own = seriesSetting(get().series, "mode");
      const m = own === "single" || own === "double" || own === "webtoon" ? own : readerKeys.mode.get();
      setReadingMode(m, false);
    },
    setReadingDirection: (d: Direction) => both("readerDirection", "direction", d, readerKeys.direction.set),
    setBubbleOrder(order: Direction) {
      set({ bubbleOrder: order });
      storeSeries("bubbleOrder", order);
    },
    setReaderFit: (f: Fit) => both("readerFit", "fit", f, readerKeys.fit.set),
    setReaderZoom(v: number | ((z: number) => number)) {
      const z = typeof v === "function" ? v(get().readerZoom) : v;
      both("readerZoom", "zoom", Math.min(3, Math.max(0.5, z)), readerKeys.zoom.set);
    },
    setReaderBg: (bg: string) => both("readerBg", "bg", bg, readerKeys.bg.set),
    toggleSpreadsSolo() {
      readerKeys.spreadsSolo.set(!get().spreadsSolo);
      set({ spreadsSolo: !get().spreadsSolo });
      const r = get().reader;
      if (get().readerMode === "double" && r) void o.openReaderPage(r.chapter_index, r.page_index);
    },
    setAutoTurn: (on: boolean) => set({ autoTurn: on }),
    setAutoTurnSecs: (v: number) => set({ autoTurnSecs: readerKeys.autoTurnSecs.set(v) }),
  };
}
