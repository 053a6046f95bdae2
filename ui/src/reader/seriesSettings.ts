// A series' own reader settings (layout, direction, fit, zoom, background,
// bubble order), each falling back to the global setting when unset or bad.
import type { SeriesRecord } from "../model/series";
import { progressKey } from "../model/progress";
import { readerKeys } from "../model/keys";
import type { Direction, ReaderMode } from "./logic";

export type Fit = "page" | "width";

export function seriesSettingsOf(s: SeriesRecord) {
  const own = readerKeys.series(progressKey(s)).get();
  const pick = <T>(k: string, ok: (v: unknown) => boolean, global: T): T => (ok(own[k]) ? (own[k] as T) : global);
  return {
    readerMode: pick<ReaderMode>("mode", (v) => v === "single" || v === "double" || v === "webtoon", readerKeys.mode.get()),
    readerDirection: pick<Direction>("direction", (v) => v === "ltr" || v === "rtl", readerKeys.direction.get()),
    readerFit: pick<Fit>("fit", (v) => v === "page" || v === "width", readerKeys.fit.get()),
    readerZoom: pick("zoom", (v) => typeof v === "number" && v >= 0.5 && v <= 3, readerKeys.zoom.get()),
    readerBg: pick("bg", (v) => typeof v === "string", readerKeys.bg.get()),
    bubbleOrder: (own.bubbleOrder === "ltr" ? "ltr" : "rtl") as Direction,
  };
}

export function seriesSetting(s: SeriesRecord | null, field: string): unknown {
  return s ? readerKeys.series(progressKey(s)).get()[field] : undefined;
}

export function storeSeriesSetting(s: SeriesRecord | null, field: string, v: unknown): void {
  if (!s) return;
  const e = readerKeys.series(progressKey(s));
  e.set({ ...e.get(), [field]: v });
}
