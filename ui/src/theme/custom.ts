// Custom themes: the record, its tokens computed with the colour engine, and
// the theme code that carries a record as text.
import { contrast, mix, oklchToHex, parseHex, readable, relight, toHex, withAlpha } from "./colour";

export type Base = "dark" | "light";
export interface CustomTheme {
  base: Base;
  accent: string;
  tint: number;
  warmth: number;
  depth: number;
  success: string | null;
  danger: string | null;
}

export const DEFAULT_ACCENT = "#9b7bea";
export const DEFAULT_CUSTOM: CustomTheme = {
  base: "dark",
  accent: DEFAULT_ACCENT,
  tint: 35,
  warmth: 0,
  depth: 50,
  success: null,
  danger: null,
};

function hexOrNull(v: unknown): string | null {
  if (typeof v !== "string") return null;
  const rgb = parseHex(v);
  return rgb && v.trim().startsWith("#") ? toHex(rgb) : null;
}

function whole(v: unknown, lo: number, hi: number, missing: number): number {
  const n = typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v) : NaN;
  if (!Number.isFinite(n)) return missing;
  return Math.min(hi, Math.max(lo, Math.round(n)));
}

export function normalizeCustom(v: unknown): CustomTheme {
  const o = (v && typeof v === "object" ? v : {}) as Record<string, unknown>;
  return {
    base: o.base === "light" ? "light" : "dark",
    accent: hexOrNull(o.accent) ?? DEFAULT_ACCENT,
    tint: whole(o.tint, 0, 100, 0),
    warmth: whole(o.warmth, -100, 100, 0),
    depth: whole(o.depth, 0, 100, 50),
    success: hexOrNull(o.success),
    danger: hexOrNull(o.danger),
  };
}

interface Palette {
  shell: string;
  bg: string;
  panel: string;
  card: string;
  card2: string;
  text: string;
  dim: string;
  green: string;
  danger: string;
  dangerSolid: string;
}

export const PALETTES: Record<Base, Palette> = {
  dark: {
    shell: "#0a0b0e", bg: "#13151a", panel: "#0f1116", card: "#1b1e26", card2: "#23262f",
    text: "#eceae4", dim: "#9aa0ad", green: "#43c49b", danger: "#ef6e7d", dangerSolid: "#d63c58",
  },
  light: {
    shell: "#e9e3d8", bg: "#f7f4ee", panel: "#ffffff", card: "#ffffff", card2: "#efeae1",
    text: "#26231d", dim: "#6b6459", green: "#007856", danger: "#c2324d", dangerSolid: "#d63c58",
  },
};
const WARM = "#c08a52";
const COOL = "#5279c0";

export function depthFactor(depth: number): number {
  return depth <= 50 ? 0.3 + (0.7 * depth) / 50 : 1 + ((depth - 50) / 50) * 1.3;
}

// The custom properties of a record (names with their leading "--").
export function customTokens(rec: CustomTheme): Record<string, string> {
  const dark = rec.base === "dark";
  const P = PALETTES[rec.base];
  const dir: 1 | -1 = dark ? 1 : -1;
  const a = (rec.tint / 100) * (dark ? 0.14 : 0.22);
  const m = (Math.abs(rec.warmth) / 100) * (dark ? 0.1 : 0.13);
  const warm = (x: string, k = 1) => mix(x, rec.warmth < 0 ? COOL : WARM, m * k);
  const tinted = (x: string, k = 1) => mix(warm(x, k), rec.accent, a * k);
  const S = depthFactor(rec.depth);
  const lit = (x: string, t: string) => (S === 1 ? x : relight(x, t, S));

  const bg = tinted(P.bg);
  const shell = lit(tinted(P.shell, dark ? 1 : 1.3), bg);
  const panel = lit(tinted(P.panel, dark ? 1 : 0.5), bg);
  const card = lit(tinted(P.card, dark ? 1 : 0.3), bg);
  const card2 = lit(tinted(P.card2, 1.1), bg);
  const surfaces = [bg, panel, card, card2];
  const accentCard = mix(card, rec.accent, 0.14);

  const text = readable(warm(tinted(P.text, 0.25), 0.5), [...surfaces, accentCard], 7, dir);
  const dim = readable(tinted(P.dim, 0.6), surfaces, 4.5, dir);
  const faint = readable(mix(dim, dark ? bg : card2, 0.25), surfaces, 4.5, dir);
  const accent = readable(rec.accent, [bg, card], 3, dir);
  const accentText = readable(rec.accent, [...surfaces, accentCard], 4.5, dir);
  const accentSolid = readable(rec.accent, ["#ffffff"], 4.5, -1);
  const green = readable(rec.success ?? P.green, surfaces, 4.5, dir);
  const danger = readable(rec.danger ?? P.danger, surfaces, 4.5, dir);
  const dangerSolid = rec.danger ? readable(rec.danger, ["#ffffff"], 4.5, -1) : P.dangerSolid;
  const ink = dark ? mix("#ffffff", rec.accent, 0.8 * a) : text;

  return {
    "--bg": bg,
    "--shell": shell,
    "--panel": panel,
    "--card": card,
    "--card2": card2,
    "--text": text,
    "--dim": dim,
    "--faint": faint,
    "--accent": accent,
    "--accent-text": accentText,
    "--accent-solid": accentSolid,
    "--green": green,
    "--danger": danger,
    "--danger-solid": dangerSolid,
    "--line": withAlpha(ink, dark ? 0.09 : 0.12),
    "--reader-hair": withAlpha(ink, dark ? 0.08 : 0.14),
    "--overlay": withAlpha(ink, dark ? 0.07 : 0.05),
    "--overlay-strong": withAlpha(ink, dark ? 0.11 : 0.09),
    "--reader-bg": dark ? mix(shell, bg, 0.3) : mix(card2, shell, 0.4),
    "--reader-page-bg": dark ? mix(shell, "#000000", 0.2) : mix(card2, shell, 0.7),
    "--cover-ph": mix(card2, rec.accent, dark ? 0.06 : 0.1),
    "--grad-card": mix(card, bg, 0.5),
    "--grad-card2": mix(card2, card, 0.5),
    "--shadow-1": dark ? "#00000035" : withAlpha(text, 0.08),
    "--shadow-2": dark ? "#00000050" : withAlpha(text, 0.15),
    "--on-accent": "#fff",
    "--image-outline": dark ? "oklch(1 0 0 / 0.1)" : "oklch(0 0 0 / 0.1)",
    "color-scheme": rec.base,
  };
}

const CONTRAST_TOKENS = new Set(["--dim", "--faint", "--line"]);

// The style sheet of a custom theme; the three tokens higher contrast
// overrides apply only without it.
export function customThemeCss(tokens: Record<string, string>): string {
  const sel = ':root[data-theme="custom"]';
  const main = Object.entries(tokens).filter(([k]) => !CONTRAST_TOKENS.has(k));
  const soft = Object.entries(tokens).filter(([k]) => CONTRAST_TOKENS.has(k));
  const body = (list: [string, string][]) => list.map(([k, v]) => `${k}: ${v};`).join(" ");
  return `${sel} { ${body(main)} }\n${sel}:not(.high-contrast) { ${body(soft)} }`;
}

export interface Readability {
  label: string;
  ratio: number;
  pass: boolean;
}

export function readabilityReport(t: Record<string, string>): Readability[] {
  const rows: [string, number][] = [
    ["Titles and main text", contrast(t["--text"], t["--bg"])],
    ["Secondary text (dates, counts)", Math.min(contrast(t["--dim"], t["--card"]), contrast(t["--dim"], t["--card2"]))],
    [
      "Links and accent-coloured text",
      Math.min(contrast(t["--accent-text"], t["--card"]), contrast(t["--accent-text"], t["--bg"])),
    ],
    ["Labels on coloured buttons", contrast("#ffffff", t["--accent-solid"])],
  ];
  return rows.map(([label, ratio]) => ({ label, ratio, pass: ratio >= 4.5 }));
}

// Theme codes: "VRN2-d-9b7bea-35-0-50-x-x"; the older "VRN-d-9b7bea-35" too.
export function themeCode(rec: CustomTheme): string {
  const hex = (c: string | null) => (c ? c.slice(1).toLowerCase() : "x");
  return ["VRN2", rec.base === "light" ? "l" : "d", hex(rec.accent), rec.tint, rec.warmth, rec.depth, hex(rec.success), hex(rec.danger)].join("-");
}

export function parseThemeCode(code: string): CustomTheme | null {
  const s = code.trim();
  const num = "(-?\\d{1,3})";
  const hex = "([0-9a-f]{6})";
  const v2 = new RegExp(`^vrn2-([dl])-${hex}-${num}-${num}-${num}-(${hex.slice(1, -1)}|x)-(${hex.slice(1, -1)}|x)$`, "i").exec(s);
  if (v2) {
    return normalizeCustom({
      base: v2[1].toLowerCase() === "l" ? "light" : "dark",
      accent: "#" + v2[2],
      tint: Number(v2[3]),
      warmth: Number(v2[4]),
      depth: Number(v2[5]),
      success: v2[6].toLowerCase() === "x" ? null : "#" + v2[6],
      danger: v2[7].toLowerCase() === "x" ? null : "#" + v2[7],
    });
  }
  const v1 = new RegExp(`^vrn-([dl])-${hex}-${num}$`, "i").exec(s);
  if (v1) {
    return normalizeCustom({ base: v1[1].toLowerCase() === "l" ? "light" : "dark", accent: "#" + v1[2], tint: Number(v1[3]) });
  }
  return null;
}

export const PRESETS: { name: string; rec: CustomTheme }[] = (
  [
    ["Lavender", "dark", "#9b7bea", 35, 0, 50],
    ["Matcha", "dark", "#6fbf73", 30, 20, 45],
    ["Ocean", "dark", "#2fb3c4", 45, -40, 55],
    ["Ember", "dark", "#f08a3c", 20, 50, 60],
    ["Midnight", "dark", "#5b8cff", 25, -60, 80],
    ["Sakura", "light", "#e0568f", 40, 20, 50],
    ["Mint", "light", "#1f9e88", 35, -10, 45],
    ["Paper", "light", "#b5562e", 10, 70, 30],
    ["Ink", "light", "#4767d6", 15, -30, 60],
  ] as const
).map(([name, base, accent, tint, warmth, depth]) => ({
  name,
  rec: { base, accent, tint, warmth, depth, success: null, danger: null },
}));

// A random accent, tint, warmth and depth on the given base.
export function shuffled(base: Base, rnd: () => number = Math.random): CustomTheme {
  const between = (lo: number, hi: number) => lo + (hi - lo) * rnd();
  const l = base === "dark" ? between(0.64, 0.76) : between(0.55, 0.66);
  const accent = oklchToHex({ l, c: between(0.11, 0.19), h: between(0, 360) });
  return normalizeCustom({
    base,
    accent,
    tint: between(10, 60),
    warmth: between(-60, 60),
    depth: between(30, 75),
  });
}

