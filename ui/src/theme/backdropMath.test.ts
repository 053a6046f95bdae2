import { describe, expect, it } from "vitest";
import { cssColourToHex } from "./backdrop";
import { contrast, hexToOklch, mix } from "./colour";
import { matchedTheme, minScrim, pictureStats, retintChannel, retintHex, sampleScrim, sampleStride, scrimOpacity, strengthCap } from "./backdropMath";
import { normalizeBackdrop } from "../model/keys";

function rgba(pixels: [number, number, number, number][]): Uint8ClampedArray {
  return new Uint8ClampedArray(pixels.flat());
}

describe("sampling", () => {
  it.each([
    [0, 1],
    [255, 1],
    [511, 1],
    [512, 2],
    [1024, 4],
    [1279, 4],
  ])("%d kept pixels -> every %d-th", (kept, k) => {
    expect(sampleStride(kept)).toBe(k);
  });

  it("keeps only opaque pixels, samples every k-th and averages their lightness", () => {
    const px: [number, number, number, number][] = [];
    for (let i = 0; i < 600; i++) px.push([i % 2 ? 255 : 0, i % 2 ? 255 : 0, i % 2 ? 255 : 0, 255]);
    for (let i = 0; i < 100; i++) px.push([255, 0, 0, 200]); // not kept
    const s = pictureStats(rgba(px));
    expect(s.samples).toHaveLength(300); // 600 kept, k = 2
    expect(s.samples.every((c) => c === "#000000")).toBe(true); // even positions
    expect(s.lightness).toBeCloseTo(0.5, 3); // half black (0), half white (1)
    expect(s.palette).toEqual([]); // greys and see-through red give no colour
  });

  it("an all see-through picture has no samples and lightness 0", () => {
    expect(pictureStats(rgba([[10, 20, 30, 0]]))).toEqual({ samples: [], lightness: 0, palette: [] });
  });

  it("mean lightness is the OKLCH lightness of the kept pixels", () => {
    const s = pictureStats(rgba([[200, 40, 40, 255], [40, 40, 200, 255]]));
    expect(s.lightness).toBeCloseTo((hexToOklch("#c82828").l + hexToOklch("#2828c8").l) / 2, 6);
    expect(s.palette.length).toBe(2);
  });
});

describe("re-tinting", () => {
  it.each([
    [0, "dark", 0],
    [255, "dark", 76.5],
    [100, "dark", 30],
    [0, "light", 178.5],
    [255, "light", 255],
    [155, "light", 225],
  ] as const)("channel %d on %s -> %d", (c, scheme, want) => {
    expect(retintChannel(c, scheme)).toBeCloseTo(want, 6);
  });

  it("hex colours are re-tinted channel by channel", () => {
    expect(retintHex("#ffffff", "dark")).toBe("#4d4d4d");
    expect(retintHex("#000000", "light")).toBe("#b3b3b3");
  });
});

describe("readable scrim and strength", () => {
  const dark = { bg: "#13151a", faint: "#898e94", accent: "#ee5d48" };
  const light = { bg: "#f7f4ee", faint: "#6f695f", accent: "#c33321" };

  it("a sample that is already the page colour needs no scrim", () => {
    expect(sampleScrim(dark.bg, [dark.faint, dark.accent], dark.bg)).toBe(0);
  });

  it("the scrim found is the least that reaches 4.6 for every text colour", () => {
    const m = sampleScrim("#9a9a9a", [light.faint, light.accent], light.bg);
    expect(m).toBeGreaterThan(0);
    const at = (x: number) => Math.min(contrast(light.faint, mix("#9a9a9a", light.bg, x)), contrast(light.accent, mix("#9a9a9a", light.bg, x)));
    expect(at(m)).toBeGreaterThanOrEqual(4.6);
    expect(at(m - 2 / 2 ** 14)).toBeLessThan(4.6);
  });

  it("see-through text is judged over what is behind it", () => {
    // 72% text over the blended sample, as with higher contrast
    const solid = sampleScrim("#9a9a9a", ["#26231d"], "#f7f4ee");
    const seeThrough = sampleScrim("#9a9a9a", ["#26231db8"], "#f7f4ee");
    expect(seeThrough).toBeGreaterThan(solid);
    expect(seeThrough).toBeLessThan(1);
  });

  it("a bright picture on a light theme caps the strength below 100", () => {
    const stats = { samples: ["#ffffff", "#9a9a9a", "#3c6e91"], lightness: 0.7, palette: [] };
    const m = minScrim(stats, "light", [light.faint, light.accent], light.bg);
    expect(strengthCap(m)).toBeLessThan(100);
    expect(strengthCap(m)).toBeGreaterThan(0);
    expect(strengthCap(m)).toBe(Math.round((1 - m) * 100));
  });

  it.each([
    ["white picture, light theme", ["#ffffff"], "light", light],
    ["black picture, dark theme", ["#000000"], "dark", dark],
  ] as const)("%s leaves the slider free", (_, samples, scheme, t) => {
    expect(strengthCap(minScrim({ samples: [...samples], lightness: 0, palette: [] }, scheme, [t.faint, t.accent], t.bg))).toBe(100);
  });

  it("no statistics means no limit", () => {
    expect(minScrim(null, "light", [light.faint], light.bg)).toBe(0);
  });

  it.each([
    [40, 0, 0.6],
    [100, 0, 0],
    [100, 0.3, 0.3],
    [20, 0.3, 0.8],
  ])("strength %d with least scrim %d -> scrim opacity %d", (strength, m, want) => {
    expect(scrimOpacity(strength, m)).toBeCloseTo(want, 6);
  });

  it("matching the theme picks a light base only for bright pictures", () => {
    expect(matchedTheme({ samples: [], lightness: 0.7, palette: ["#aa5533"] })).toEqual({ base: "light", accent: "#aa5533", tint: 30 });
    expect(matchedTheme({ samples: [], lightness: 0.62, palette: ["#aa5533"] })?.base).toBe("dark");
    expect(matchedTheme({ samples: [], lightness: 0.7, palette: [] })).toBeNull();
  });
});

describe("stored settings and computed colours", () => {
  it.each([
    [null, { on: false, strength: 40, blur: 6, position: "center", glass: false }],
    [{ on: true, strength: 140, blur: -3, position: "top", glass: true }, { on: true, strength: 100, blur: 0, position: "top", glass: true }],
    [{ on: "yes", strength: "50", blur: 12.6, position: "left" }, { on: false, strength: 40, blur: 13, position: "center", glass: false }],
  ])("settings %j read as %j", (raw, want) => {
    expect(normalizeBackdrop(raw)).toEqual(want);
  });

  it.each([
    ["rgb(19, 21, 26)", "#13151a"],
    ["rgba(255, 0, 0, 0.5)", "#ff000080"],
    ["color(srgb 1 1 1 / 0.72)", "#ffffffb8"],
    ["color(srgb 0.5 0 1)", "#8000ff"],
    ["#abcdef", "#abcdef"],
    ["var(--x)", null],
  ])("%s -> %s", (css, want) => {
    expect(cssColourToHex(css)).toBe(want);
  });
});
