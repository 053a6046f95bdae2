import { describe, expect, it } from "vitest";
import { contrast, mix } from "./colour";
import { coverAccents } from "../model/keys";
import { accentOverrides, storeAccent, type ThemeSurfaces } from "./seriesAccent";

const dark: ThemeSurfaces = {
  bg: "#13151a", panel: "#0f1116", card: "#1b1e26", card2: "#23262f", readerBg: "#0c0d11",
  text: "#eceae4", dim: "#9aa0ad", faint: "#898e94",
};
const light: ThemeSurfaces = {
  bg: "#f7f4ee", panel: "#ffffff", card: "#ffffff", card2: "#efeae1", readerBg: "#e8e2d6",
  text: "#26231d", dim: "#6b6459", faint: "#6f695f",
};

describe("cover accent overrides", () => {
  const accents = ["#fdfbe6", "#f2e85c", "#3d2bd9", "#d64545", "#1aa37a", "#0b0b40"];
  it.each(accents.flatMap((a) => [[a, "dark"], [a, "light"]] as const))("%s on %s", (accent, name) => {
    const t = name === "dark" ? dark : light;
    for (const mode of ["accent", "page"] as const) {
      const o = accentOverrides(accent, t, mode);
      const bgs = mode === "page" ? [o["--bg"], o["--panel"], o["--card"], o["--card2"]] : [t.bg, t.panel, t.card, t.card2];
      for (const bg of bgs.slice(0, 3)) expect(contrast(o["--accent"], bg)).toBeGreaterThanOrEqual(3);
      for (const bg of [...bgs, mix(bgs[2], accent, 0.14)]) expect(contrast(o["--accent-text"], bg)).toBeGreaterThanOrEqual(4.5);
      expect(contrast(o["--accent-solid"], "#ffffff")).toBeGreaterThanOrEqual(4.5);
      if (mode === "page") {
        for (const bg of bgs) {
          expect(contrast(o["--text"], bg)).toBeGreaterThanOrEqual(7);
          expect(contrast(o["--dim"], bg)).toBeGreaterThanOrEqual(4.5);
          expect(contrast(o["--faint"], bg)).toBeGreaterThanOrEqual(4.5);
        }
        expect(o["--cover-glow"]).toBe(accent);
      } else {
        expect(o["--bg"]).toBeUndefined();
        expect(contrast(o["--accent-text"], t.readerBg)).toBeGreaterThanOrEqual(4.5);
      }
    }
  });

  it("keeps at most 400 cached accents, newest last", () => {
    coverAccents.set({});
    for (let i = 0; i < 405; i++) storeAccent(`s${i}|c`, "#123456");
    storeAccent("s0|c", "#abcdef");
    const keys = Object.keys(coverAccents.get());
    expect(keys).toHaveLength(400);
    expect(keys[keys.length - 1]).toBe("s0|c");
    expect(keys[0]).toBe("s6|c");
  });
});
