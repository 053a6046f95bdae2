// Per-series cover accent: a colour taken from the cover, turned into theme
// overrides that stay readable on the current theme.
import { useEffect, useState } from "react";
import { coverAccents, coverColours } from "../model/keys";
import { onWindowEvent, sendWindowEvent, WindowEvents } from "../model/windowEvents";
import { accentFromPixels, hexToOklch, mix, readable } from "./colour";
import { smallPixels } from "./pictureColours";

export interface ThemeSurfaces {
  bg: string;
  panel: string;
  card: string;
  card2: string;
  readerBg: string;
  text: string;
  dim: string;
  faint: string;
}

export type AccentMode = "accent" | "page";

export function setCoverColours(on: boolean): void {
  coverColours.set(on);
  sendWindowEvent(WindowEvents.coverColours, on);
}

export function accentOverrides(colour: string, t: ThemeSurfaces, mode: AccentMode): Record<string, string> {
  const dark = hexToOklch(t.bg).l < 0.5;
  const dir = dark ? 1 : -1;
  const out: Record<string, string> = {};
  let { bg, panel, card, card2 } = t;
  if (mode === "page") {
    const k = dark ? 0.07 : 0.09;
    [bg, panel, card, card2] = [bg, panel, card, card2].map((c) => mix(c, colour, k));
    Object.assign(out, { "--bg": bg, "--panel": panel, "--card": card, "--card2": card2 });
  }
  const backgrounds = mode === "accent" ? [bg, panel, card, card2, t.readerBg] : [bg, panel, card, card2];
  out["--accent"] = readable(colour, [bg, panel, card], 3, dir);
  out["--accent-text"] = readable(colour, [...backgrounds, mix(card, colour, 0.14)], 4.5, dir);
  out["--accent-solid"] = readable(colour, ["#ffffff"], 4.5, -1);
  if (mode === "page") {
    out["--text"] = readable(t.text, backgrounds, 7, dir);
    out["--dim"] = readable(t.dim, backgrounds, 4.5, dir);
    out["--faint"] = readable(t.faint, backgrounds, 4.5, dir);
    out["--cover-glow"] = colour;
  }
  return out;
}

export interface AccentSeries {
  id?: string | null;
  path?: string | null;
  title?: string | null;
  coverImage?: string | Blob | null;
  coverFallback?: string | Blob | null;
}

const memory = new Map<string, string | null>();

export function accentCacheKey(s: AccentSeries): string {
  const cover = typeof s.coverImage === "string" ? s.coverImage : s.coverImage ? "blob" : "";
  return `${s.id || s.path || s.title || ""}|${cover}`;
}

export function storeAccent(key: string, colour: string): void {
  const map = coverAccents.get();
  delete map[key];
  map[key] = colour;
  const keys = Object.keys(map);
  for (const k of keys.slice(0, Math.max(0, keys.length - 400))) delete map[k];
  coverAccents.set(map);
}

export async function extractAccent(src: string | Blob): Promise<string | null> {
  const px = await smallPixels(src);
  return px ? accentFromPixels(px) : null;
}

function currentSurfaces(): ThemeSurfaces {
  const s = getComputedStyle(document.documentElement);
  const v = (name: string, fallback: string) => s.getPropertyValue(name).trim().slice(0, 7) || fallback;
  return {
    bg: v("--bg", "#13151a"),
    panel: v("--panel", "#0f1116"),
    card: v("--card", "#1b1e26"),
    card2: v("--card2", "#23262f"),
    readerBg: v("--reader-bg", "#0c0d11"),
    text: v("--text", "#eceae4"),
    dim: v("--dim", "#9aa0ad"),
    faint: v("--faint", "#898e94"),
  };
}

export function useSeriesAccent(series: AccentSeries | null | undefined, mode: AccentMode = "accent") {
  const [enabled, setEnabled] = useState(coverColours.get);
  const [themeTick, setThemeTick] = useState(0);
  const [vars, setVars] = useState<Record<string, string> | null>(null);

  useEffect(() => {
    const reread = () => setEnabled(coverColours.get());
    const offs = [onWindowEvent(WindowEvents.coverColours, reread), onWindowEvent(WindowEvents.settingsSynced, reread)];
    const mo = new MutationObserver(() => setThemeTick((n) => n + 1));
    mo.observe(document.documentElement, { attributes: true, attributeFilter: ["data-theme", "class", "style"] });
    return () => {
      offs.forEach((f) => f());
      mo.disconnect();
    };
  }, []);

  const key = series ? accentCacheKey(series) : "";
  useEffect(() => {
    let live = true;
    if (!enabled || !series) {
      setVars(null);
      return;
    }
    (async () => {
      let colour: string | null = memory.has(key) ? memory.get(key)! : (coverAccents.get()[key] ?? null);
      if (!colour && !memory.has(key)) {
        for (const src of [series.coverFallback, series.coverImage]) {
          if (!src) continue;
          try {
            colour = await extractAccent(src);
          } catch {
            colour = null;
          }
          if (colour) break;
        }
        memory.set(key, colour);
        if (colour) storeAccent(key, colour);
      }
      if (live) setVars(colour ? accentOverrides(colour, currentSurfaces(), mode) : null);
    })();
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- series identity is captured by its cache key
  }, [enabled, key, mode, themeTick]);

  return vars;
}
