import { describe, expect, it } from "vitest";
import {
  accentFromPixels,
  contrast,
  hexToOklch,
  mix,
  oklchToHex,
  paletteFromPixels,
  parseHex,
  readable,
  relight,
} from "./colour";

describe("colour helpers", () => {
  it.each([
    ["#000000", "#ffffff", 21],
    ["#ffffff", "#ffffff", 1],
    ["#777777", "#ffffff", 4.48],
    ["#767676", "#ffffff", 4.54],
  ])("contrast %s on %s", (a, b, want) => {
    expect(contrast(a, b)).toBeCloseTo(want, 1);
  });

  it("mixes gamma-encoded channels and expands short hex", () => {
    expect(mix("#000000", "#ffffff", 0.5)).toBe("#808080");
    expect(mix("#102030", "#ffffff", 0)).toBe("#102030");
    expect(parseHex("#abc")).toEqual({ r: 0xaa, g: 0xbb, b: 0xcc });
    expect(parseHex("nope")).toBeNull();
  });

  it.each(["#ec5b46", "#468bec", "#43c49b", "#13151a", "#f7f4ee", "#ffffff", "#000000"])(
    "OKLCH round trip of %s",
    (hex) => {
      expect(oklchToHex(hexToOklch(hex))).toBe(hex);
    },
  );

  it("maps colours outside the gamut by losing chroma", () => {
    const out = oklchToHex({ l: 0.7, c: 0.4, h: 150 });
    expect(out).toMatch(/^#[0-9a-f]{6}$/);
    expect(hexToOklch(out).c).toBeLessThan(0.4);
    expect(Math.abs(hexToOklch(out).h - 150)).toBeLessThan(3);
  });

  it("re-lights keeping hue", () => {
    const e = "#468bec";
    const out = relight(e, "#13151a", 1);
    expect(out).toBe(e);
    expect(hexToOklch(relight(e, "#13151a", 0)).l).toBeCloseTo(hexToOklch("#13151a").l, 2);
  });
});

describe("readable variants reach their targets", () => {
  const dark = ["#13151a", "#0f1116", "#1b1e26", "#23262f"];
  const light = ["#f7f4ee", "#ffffff", "#ffffff", "#efeae1"];
  const accents = ["#9b7bea", "#fffde0", "#ffff00", "#00ffff", "#101010", "#f0398a", "#2fb3c4", "#808080", "#e0568f"];

  it.each(accents)("accent %s", (accent) => {
    const solid = readable(accent, ["#ffffff"], 4.5, -1);
    expect(contrast(solid, "#ffffff")).toBeGreaterThanOrEqual(4.5);
    const onDark = readable(accent, dark, 4.5, 1);
    for (const bg of dark) expect(contrast(onDark, bg)).toBeGreaterThanOrEqual(4.5);
    const onLight = readable(accent, light, 4.5, -1);
    for (const bg of light) expect(contrast(onLight, bg)).toBeGreaterThanOrEqual(4.5);
    const seven = readable(accent, dark, 7, 1);
    for (const bg of dark) expect(contrast(seven, bg)).toBeGreaterThanOrEqual(7);
  });

  it("keeps a colour that already passes and gives up to white or black", () => {
    expect(readable("#ffffff", dark, 4.5, 1)).toBe("#ffffff");
    // 21:1 is the most there is, so 22 fails every try
    expect(readable("#808080", ["#000000"], 22, 1)).toBe("#ffffff");
    expect(readable("#808080", ["#ffffff"], 22, -1)).toBe("#000000");
  });
});

function pixels(colours: [string, number, number?][]): Uint8ClampedArray {
  const out: number[] = [];
  for (const [hex, count, alpha = 255] of colours) {
    const p = parseHex(hex)!;
    for (let i = 0; i < count; i++) out.push(p.r, p.g, p.b, alpha);
  }
  return new Uint8ClampedArray(out);
}

describe("colours from pictures", () => {
  it("finds nothing in a greyscale or see-through picture", () => {
    expect(accentFromPixels(pixels([["#000000", 50], ["#ffffff", 50], ["#808080", 100]]))).toBeNull();
    expect(accentFromPixels(pixels([["#e03030", 100, 100]]))).toBeNull();
  });

  it("prefers the bin with the best count x chroma and keeps its hue", () => {
    const acc = accentFromPixels(pixels([["#2060e0", 400], ["#e03030", 20], ["#ffffff", 1000]]))!;
    const lch = hexToOklch(acc);
    expect(Math.abs(lch.h - hexToOklch("#2060e0").h)).toBeLessThan(4);
    expect(lch.l).toBeGreaterThanOrEqual(0.575);
    expect(lch.l).toBeLessThanOrEqual(0.785);
  });

  it("skips palette bins within 25 degrees of a taken one", () => {
    const pal = paletteFromPixels(pixels([["#e03030", 300], ["#e05030", 200], ["#30a040", 100]]), 5);
    expect(pal).toHaveLength(2);
  });
});
