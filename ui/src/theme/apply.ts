// Applies the stored theme and font to the document root. Runs once before
// the first render so no frame shows the wrong theme.
import { a11y, theme as themeKeys } from "../settings/keys";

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

export function applyTheme(root: HTMLElement = document.documentElement): ThemeName {
  const name = resolveTheme(themeKeys.value.get(), systemPrefersDark(), themeKeys.autoPair.get());
  root.dataset.theme = name;
  const font = FONT_STACKS[themeKeys.font.get() ?? "zen"] ?? FONT_STACKS.zen;
  root.style.setProperty("--font-ui", font);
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
  root.classList.toggle("high-contrast", a11y.contrast.get());
}
