import { describe, expect, it } from "vitest";
import { contrast } from "./colour";
import { customThemeCss, customTokens, normalizeCustom, parseThemeCode, PALETTES, shuffled, themeCode } from "./custom";

describe("theme codes", () => {
  it("round-trips records and reads both letter cases and the older form", () => {
    const recs = [
      normalizeCustom({ base: "light", accent: "#E0568F", tint: 40, warmth: -20, depth: 75, success: "#00aa55", danger: null }),
      normalizeCustom({ base: "dark", accent: "#9b7bea", tint: 0, warmth: 100, depth: 0 }),
    ];
    for (const r of recs) {
      expect(parseThemeCode(themeCode(r))).toEqual(r);
      expect(parseThemeCode(themeCode(r).toLowerCase())).toEqual(r);
    }
    expect(themeCode(recs[0])).toBe("VRN2-l-e0568f-40--20-75-00aa55-x");
    expect(parseThemeCode("vrn-L-2FB3C4-45")).toEqual({
      base: "light", accent: "#2fb3c4", tint: 45, warmth: 0, depth: 50, success: null, danger: null,
    });
    for (const bad of ["", "VRN2-d-12345-1-2-3-x-x", "VRN3-d-9b7bea-35", "VRN2-q-9b7bea-35-0-50-x-x", "#9b7bea"])
      expect(parseThemeCode(bad)).toBeNull();
  });

  it("normalizes records: clamps, expands short hex, defaults", () => {
    expect(normalizeCustom({ base: "weird", accent: "#abc", tint: 140.6, warmth: -300, depth: "x" })).toEqual({
      base: "dark", accent: "#aabbcc", tint: 100, warmth: -100, depth: 50, success: null, danger: null,
    });
    expect(normalizeCustom(null).accent).toBe("#9b7bea");
    expect(normalizeCustom({ accent: "nope" }).accent).toBe("#9b7bea");
  });
});

describe("custom tokens", () => {
  const accents = ["#9b7bea", "#ffff66", "#f0f0f0", "#101010", "#ff0000", "#00ffcc", "#2fb3c4", "#b5562e"];
  it("keeps every text colour readable for a table of accents on both bases", () => {
    for (const base of ["dark", "light"] as const)
      for (const accent of accents)
        for (const tint of [0, 60, 100]) {
          const t = customTokens(normalizeCustom({ base, accent, tint, warmth: 40, depth: 90 }));
          const surfaces = [t["--bg"], t["--panel"], t["--card"], t["--card2"]];
          const at = `${base} ${accent} ${tint}`;
          for (const s of surfaces) {
            // 7 is the aim; with extreme tints the lightest text stops at white
            expect(contrast(t["--text"], s), at).toBeGreaterThanOrEqual(tint < 100 ? 7 : 4.5);
            expect(contrast(t["--dim"], s), at).toBeGreaterThanOrEqual(4.5);
            expect(contrast(t["--faint"], s), at).toBeGreaterThanOrEqual(4.5);
            expect(contrast(t["--accent-text"], s), at).toBeGreaterThanOrEqual(4.5);
          }
          expect(contrast("#ffffff", t["--accent-solid"]), at).toBeGreaterThanOrEqual(4.5);
          expect(contrast(t["--accent"], t["--bg"]), at).toBeGreaterThanOrEqual(3);
        }
  });

  it("reproduces the base surfaces with no tint, no warmth and middle depth", () => {
    for (const base of ["dark", "light"] as const) {
      const t = customTokens(normalizeCustom({ base, accent: "#ff0000", tint: 0, warmth: 0, depth: 50 }));
      const P = PALETTES[base];
      expect([t["--bg"], t["--shell"], t["--panel"], t["--card"], t["--card2"]]).toEqual([P.bg, P.shell, P.panel, P.card, P.card2]);
    }
  });

  it("leaves dim, faint and line to higher contrast", () => {
    const css = customThemeCss(customTokens(normalizeCustom({})));
    const [main, soft] = css.split("\n");
    expect(main).toMatch(/^:root\[data-theme="custom"\] \{/);
    expect(main).not.toMatch(/--dim|--faint|--line/);
    expect(soft).toMatch(/^:root\[data-theme="custom"\]:not\(\.high-contrast\) \{ --dim: #[0-9a-f]{6}; --faint: #[0-9a-f]{6}; --line: #[0-9a-f]{8}; \}$/);
  });

  it("shuffles within the ranges", () => {
    let seed = 7;
    const rnd = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
    for (let i = 0; i < 20; i++) {
      const r = shuffled("light", rnd);
      expect(r.tint).toBeGreaterThanOrEqual(10);
      expect(r.tint).toBeLessThanOrEqual(60);
      expect(Math.abs(r.warmth)).toBeLessThanOrEqual(60);
      expect(r.depth).toBeGreaterThanOrEqual(30);
      expect(r.depth).toBeLessThanOrEqual(75);
    }
  });
});
