// Applies the stored theme and font to the document root. Runs once before
// the first render so no frame shows the wrong theme.
import { changeCounter } from "../components/changeCounter";
import { a11y, customTheme, theme as themeKeys } from "../model/keys";
import { refreshBackdrop } from "./backdrop";
import { customThemeCss, customTokens, normalizeCustom, type CustomTheme } from "./custom";

export type ThemeName = "dark" | "light" | "pink" | "blue" | "custom";
const BUILT_IN = ["dark", "light", "pink", "blue"] as const;

export const FONT_STACKS: Record<string, string> = {
  zen: '"Zen Kaku Gothic New", system-ui, sans-serif',
  system: 'system-ui, -apple-system, "Segoe UI", Roboto, Ubuntu, Cantarell, "Noto Sans", sans-serif',
  rounded: 'ui-rounded, "SF Pro Rounded", "Nunito", "Varela Round", system-ui, sans-serif',
  serif: 'ui-serif, Georgia, "Iowan Old Style", "Times New Roman", serif',
  mono: '"JetBrains Mono", ui-monospace, "DejaVu Sans Mono", monospace',
};

// The theme name shown for a stored value. A custom or saved theme whose
// record the settings module does not supply falls back by scheme.
export function resolveTheme(
  stored: string | null,
  systemDark: boolean,
  pair: { light: string; dark: string },
  hasSaved: (id: string) => boolean = () => false,
): ThemeName {
  let v = stored ?? "auto";
  if (v === "auto") v = systemDark ? pair.dark : pair.light;
  if (v.startsWith("saved:")) return hasSaved(v.slice(6)) ? "custom" : systemDark ? "dark" : "light";
  if (v === "custom") return "custom";
  return (BUILT_IN as readonly string[]).includes(v) ? (v as ThemeName) : "dark";
}

function systemPrefersDark(): boolean {
  try {
    return window.matchMedia("(prefers-color-scheme: dark)").matches;
  } catch {
    return true;
  }
}

// The record a custom or saved theme value stands for.
function customRecord(stored: string | null, systemDark: boolean): CustomTheme {
  let v = stored ?? "auto";
  if (v === "auto") {
    const pair = themeKeys.autoPair.get();
    v = systemDark ? pair.dark : pair.light;
  }
  if (v.startsWith("saved:")) {
    const hit = customTheme.saved.get().find((t) => t.id === v.slice(6));
    if (hit) return normalizeCustom(hit);
  }
  return normalizeCustom(customTheme.custom.get());
}

// Screens showing theme settings re-read them after every apply.
const applied = changeCounter();
export const useThemeApplied = applied.use;

export const CUSTOM_STYLE_ID = "varnel-custom-theme";

export function applyTheme(root: HTMLElement = document.documentElement): ThemeName {
  const dark = systemPrefersDark();
  const stored = themeKeys.value.get();
  const saved = new Set(customTheme.saved.get().map((t) => t.id));
  const name = resolveTheme(stored, dark, themeKeys.autoPair.get(), (id) => saved.has(id));
  if (name === "custom") {
    let el = document.getElementById(CUSTOM_STYLE_ID);
    if (!el) {
      el = document.createElement("style");
      el.id = CUSTOM_STYLE_ID;
      document.head.appendChild(el);
    }
    el.textContent = customThemeCss(customTokens(customRecord(stored, dark)));
  }
  root.dataset.theme = name;
  const font = FONT_STACKS[themeKeys.font.get() ?? "zen"] ?? FONT_STACKS.zen;
  root.style.setProperty("--font-ui", font);
  if (root === document.documentElement) void refreshBackdrop(root).catch(() => {});
  applied.bump();
  return name;
}

// Re-applies while the stored value follows the system scheme.
export function followSystemScheme(): () => void {
  let mq: MediaQueryList;
  try {
    mq = window.matchMedia("(prefers-color-scheme: dark)");
  } catch {
    return () => {};
  }
  const h = () => {
    if ((themeKeys.value.get() ?? "auto") === "auto") applyTheme();
  };
  mq.addEventListener?.("change", h);
  return () => mq.removeEventListener?.("change", h);
}

// Whether animations are off: the setting, or the system's preference while
// the setting is unset (applyAccessibility folds both into the class).
export function reducedMotion(): boolean {
  return document.documentElement.classList.contains("reduce-motion");
}

// Interface size, reduced motion and higher contrast.
export function applyAccessibility(root: HTMLElement = document.documentElement): void {
  const scale = a11y.uiScale.get();
  const app = document.getElementById("root");
  if (app) app.style.setProperty("zoom", scale === 100 ? "" : String(scale / 100));
  let reduce = a11y.reduceMotion.get();
  if (reduce === null) {
    try {
      reduce = window.matchMedia("(prefers-reduced-motion: reduce)").matches;
    } catch {
      reduce = false;
    }
  }
  root.classList.toggle("reduce-motion", reduce);
  const contrastOn = a11y.contrast.get();
  if (root.classList.contains("high-contrast") !== contrastOn) {
    root.classList.toggle("high-contrast", contrastOn);
    if (root === document.documentElement) void refreshBackdrop(root).catch(() => {});
  }
}
