import { describe, expect, test } from "vitest";
import type { TranslatedBubble } from "../../model/wire";
import { growBox, shapedBox, type Look } from "./box";
import { planBubble } from "./bubble";
import { LETTERING_FACE, PLAIN_FACE, inkRatio, inkRatioCacheSizeForTesting, type TextMeasure } from "./measure";
import { bandSpan, breakLines, layoutLines, roomLayout, type Face, type Row } from "./room";
import { pageTypography } from "./typography";
import { hyphenPieces, syllableBreaks, textUnits, type Unit } from "./words";

// Every character `em[face]` em wide (half an em by default); letters 0.7 em high.
function fakeMeasure(em: Record<string, number> = {}): TextMeasure & { calls: number } {
  const m = {
    calls: 0,
    width(text: string, face: string, _w: number, size: number) {
      m.calls++;
      return Array.from(text).length * (em[face] ?? 0.5) * size;
    },
    ink: (_t: string, _f: string, _w: number, size: number) => ({ ascent: 0.7 * size, descent: 0 }),
    font: (_f: string, _w: number, size: number) => ({ ascent: 0.8 * size, descent: 0.2 * size }),
  };
  return m;
}

const rect = (top: number, bottom: number, left: number, right: number, step = 10): Row[] => {
  const rows: Row[] = [];
  for (let y = top; y <= bottom; y += step) rows.push({ y, left, right });
  return rows;
};

describe("word splitting", () => {
  test.each([
    ["palabra", ["palabra"]], // 7 letters: never split
    ["camiones", ["camio", "nes"]],
    ["extraordinariamente", ["extra", "or", "di", "na", "ria", "mente"]],
    ["¡extraordinariamente!", ["¡extra", "or", "di", "na", "ria", "mente!"]],
    ["construcción", ["cons", "truc", "ción"]],
  ])("%s", (word, pieces) => {
    expect(hyphenPieces(word)).toEqual(pieces);
  });

  test("a 19-letter word breaks only at syllable breaks at least 3 letters from either end", () => {
    const word = "extraordinariamente";
    expect(word.length).toBe(19);
    const all = syllableBreaks(word);
    expect(all).toEqual([2, 5, 7, 9, 11, 14, 17]);
    const used = hyphenPieces(word).slice(0, -1).reduce<number[]>((acc, p) => [...acc, (acc.at(-1) ?? 0) + p.length], []);
    expect(used.every((p) => all.includes(p) && p >= 3 && word.length - p >= 3)).toBe(true);
  });

  test.each([
    ["es", true],
    ["pt-BR", true],
    ["gl", true],
    ["en", false],
    ["fr", false],
  ])("hyphenation in %s: %s", (lang, splits) => {
    expect(textUnits("extraordinariamente", lang, true).units.length > 1).toBe(splits);
  });

  test("Chinese and Japanese break between any two characters", () => {
    for (const [text, lang] of [["日本語です", "ja"], ["你好世界", "zh-Hans"]]) {
      const { units } = textUnits(text, lang, false);
      expect(units.map((u) => u.text).join("")).toBe(text);
      expect(units.every((u) => u.breakAfter && !u.hyphen)).toBe(true);
      expect(units.filter((u) => u.start)).toHaveLength(1);
    }
  });
});

describe("page typography", () => {
  const b = (ink_h: number, pitch: number, line_h = 0.02) => ({ ink_h, pitch, line_h });
  test("medians, snapping to the page and the lead clamp", () => {
    const t = pageTypography([b(0.02, 0.03), b(0.022, 0.0264), b(0.04, 0.1), b(0, 0, 0.04)]);
    // i = median(0.02, 0.022, 0.04) = 0.022; l = median(1.5, 1.2, 2.5) = 1.5
    expect(t[0].ink).toBe(0.022); // within 20 % of the page's
    expect(t[2].ink).toBe(0.04);
    expect(t[3].ink).toBe(0.022); // unmeasured: the page's
    expect(t[0].lead).toBe(1.5);
    expect(t[1].lead).toBeCloseTo(1.2); // 20 % off the page's: its own
    expect(t[2].lead).toBe(1.75); // clamped
    expect(t[3].lead).toBe(1.5);
  });
  test("an unmeasured page: three quarters of the line height, lead 1.35", () => {
    expect(pageTypography([b(0, 0, 0.04)])).toEqual([{ ink: 0.03, lead: 1.35 }]);
    expect(pageTypography([])).toEqual([]);
  });
});

describe("ink ratio", () => {
  test("samples, fallbacks and the cache bound", () => {
    const tall: TextMeasure = { ...fakeMeasure(), ink: () => ({ ascent: 200, descent: 0 }) };
    expect(inkRatio("F1", 700, true, "", tall)).toBe(0.72);
    expect(inkRatio("F1", 700, false, "¿Qué?", tall)).toBe(0.95);
    expect(inkRatio("F2", 700, false, "x", fakeMeasure())).toBe(0.7);
    for (let i = 0; i < 600; i++) inkRatio(`F${i}`, 500, false, "x", fakeMeasure());
    expect(inkRatioCacheSizeForTesting()).toBeLessThanOrEqual(500);
  });
});

describe("line breaking", () => {
  const u = (text: string, start = true, hyphen = false): Unit => ({ text, start, breakAfter: true, hyphen });
  test("least squares over the leftovers, not the greedy fill", () => {
    // greedy: [4 4 | 2] leaves 1 and 8; least squares: [4 | 4 2] leaves 6 and 3
    expect(breakLines([4, 4, 2], [u("a"), u("b"), u("c")], 1, 1, [10, 10], 0)).toEqual([0, 2]);
  });
  test("each line has its own width", () => {
    expect(breakLines([3, 3, 3], [u("a"), u("b"), u("c")], 1, 1, [4, 11], 0)).toEqual([0, 2]);
    expect(breakLines([3, 3, 3], [u("a"), u("b"), u("c")], 1, 1, [4, 4], 0)).toBeNull();
  });
  test("hyphen points count against the budget and cost (a/2)²", () => {
    const units = [u("abc", true, true), u("def", false), u("gh")];
    expect(breakLines([3, 3, 2], units, 1, 1, [5, 8], 0)).toBeNull();
    expect(breakLines([3, 3, 2], units, 1, 1, [5, 8], 1)).toEqual([0, 2]);
    // at 14 px the hyphen's (a/2)² outweighs its better fill
    expect(breakLines([3, 3, 2], units, 1, 1, [14, 14], 1)).toEqual([1, 2]);
    expect(breakLines([3, 3, 2], units, 1, 1, [10, 10], 1)).toEqual([0, 2]);
  });
});

describe("line layout", () => {
  const m = fakeMeasure();
  const base = { face: "F", weight: 700, slant: 0, lang: "en", hyphenate: false, em: 1.2, ink: 1, hMargin: 0.15, vMargin: 0 };
  test("the bisection stops within 0.4 px below the largest size that fits", () => {
    // one word 2 × size wide in 100 px less 2 × 0.15 × size of margin: fits up to 100 / 2.3
    const res = layoutLines({ ...base, text: "AAAA", rows: rect(0, 100, 0, 100), largest: 60 }, m)!;
    expect(res.size).toBeLessThanOrEqual(100 / 2.3);
    expect(res.size).toBeGreaterThan(100 / 2.3 - 0.4);
    expect(res.lines).toHaveLength(1);
    const capped = layoutLines({ ...base, text: "AAAA", rows: rect(0, 100, 0, 100), largest: 30 }, m)!;
    expect(capped.size).toBeGreaterThan(29.6);
  });
  test("no result when the text does not fit at the smallest size", () => {
    expect(layoutLines({ ...base, text: "A".repeat(60), rows: rect(0, 100, 0, 100), largest: 30 }, m)).toBeNull();
    expect(layoutLines({ ...base, text: "  ", rows: rect(0, 100, 0, 100), largest: 30 }, m)).toBeNull();
  });
  test("lines follow a narrowing bubble and sit centred on their spans", () => {
    const rows = [...rect(0, 40, 0, 200), ...rect(50, 100, 50, 150)];
    const res = layoutLines({ ...base, text: "one two three four five six seven eight", rows, largest: 14 }, m)!;
    for (const l of res.lines) {
      const s = bandSpan(rows, l.top, l.top + res.lineHeight);
      if (s) expect(l.width).toBeLessThanOrEqual(s.right - s.left + 1);
      expect(l.centre).toBe(100);
    }
  });
  test("a band between two sampled rows takes both", () => {
    const rows = [{ y: 0, left: 10, right: 90 }, { y: 30, left: 20, right: 80 }];
    expect(bandSpan(rows, 10, 20)).toEqual({ left: 20, right: 80 });
    expect(bandSpan(rows, -5, 2)).toEqual({ left: 10, right: 90 });
  });
});

describe("candidates", () => {
  const face = (f: string, size: number): Face => ({ face: f, size, em: 1.2, ink: 1 });
  const o = { weight: 700, slant: 0, lang: "en", imageHeight: 2000, target: 20 };
  test("the first candidate that reaches 0.9 of the target ends the search", () => {
    const m = fakeMeasure();
    const res = roomLayout("hi", rect(0, 200, 0, 200), face("A", 20), face("C", 20), o, m)!;
    expect(res.face).toBe("A");
    expect(res.size).toBeGreaterThan(19.6);
  });
  test("a condensed face wins only by more than 4 %", () => {
    const text = "abcdefghij klmnopqrst";
    const rows = rect(0, 60, 0, 120);
    // condensed letters are far narrower: it gets a larger size and wins
    const wins = roomLayout(text, rows, face("A", 40), face("C", 40), { ...o, target: 40 }, fakeMeasure({ A: 0.6, C: 0.3 }))!;
    expect(wins.face).toBe("C");
    // barely narrower: the chosen face stays
    const stays = roomLayout(text, rows, face("A", 40), face("C", 40), { ...o, target: 40 }, fakeMeasure({ A: 0.6, C: 0.595 }))!;
    expect(stays.face).toBe("A");
  });
});

describe("box layout", () => {
  const face: Face = { face: "F", size: 40, em: 1.2, ink: 1 };
  const look: Look = { face, em: 1.2, spacing: 0 };
  const image = { left: 0, top: 0, w: 400, h: 300 };
  const fit = { weight: 700, lang: "en", imageHeight: 300, pad: { x: 3, y: 2 }, target: 40 };
  test("a shapeless bubble without free area grows at most to 0.9 of the width and half the height", () => {
    const text = "word ".repeat(300);
    const box = growBox(text, { left: 40, top: 40, w: 300, h: 200 }, image, null, look, fit, fakeMeasure());
    expect(box.rect.w).toBeCloseTo(360);
    expect(box.rect.h).toBeCloseTo(150);
    expect(box.rect.left).toBeGreaterThanOrEqual(0);
    expect(box.rect.left + box.rect.w).toBeLessThanOrEqual(400);
  });
  test("growth stays inside the free area", () => {
    const free = { left: 30, top: 30, w: 120, h: 60 };
    const box = growBox("a few more words than fit", { left: 50, top: 40, w: 80, h: 40 }, image, free, look, fit, fakeMeasure());
    expect(box.rect.left).toBeGreaterThanOrEqual(30);
    expect(box.rect.top).toBeGreaterThanOrEqual(30);
    expect(box.rect.left + box.rect.w).toBeLessThanOrEqual(150.001);
    expect(box.rect.top + box.rect.h).toBeLessThanOrEqual(90.001);
  });
  test("the larger of two rectangles wins a near tie; the text fits its rectangle", () => {
    const m = fakeMeasure();
    const rects = [{ left: 0, top: 0, w: 100, h: 30 }, { left: 0, top: 0, w: 100, h: 31 }];
    const box = shapedBox("word", rects, face, face, 1.2, { ...fit, pad: { x: 0, y: 0 } }, m);
    expect(box.rect.h).toBe(31);
    expect(box.size * 1.2).toBeLessThanOrEqual(31 + 1);
  });
});

describe("bubble plan", () => {
  const bubble = (over: Partial<TranslatedBubble>): TranslatedBubble => ({
    text: "istanbul",
    original: "istanbul",
    x: 0.1,
    y: 0.1,
    w: 0.3,
    h: 0.1,
    shape: null,
    dark: false,
    tone: 240,
    line_h: 0.02,
    ink: [17, 17, 17],
    paper: [250, 250, 250],
    slant: 0,
    weight: 700,
    caps: false,
    ink_h: 0.02,
    pitch: 0.03,
    free: null,
    ...over,
  });
  const image = { left: 0, top: 0, w: 400, h: 600 };
  const typo = { ink: 0.02, lead: 1.4 };
  test("caps upper-case in the target language and use the lettering face; else the plain face", () => {
    const caps = planBubble(bubble({ caps: true }), typo, image, "tr", fakeMeasure());
    expect(caps.text).toBe("İSTANBUL");
    expect(caps.box?.face).toBe(LETTERING_FACE);
    const plain = planBubble(bubble({}), typo, image, "tr", fakeMeasure());
    expect(plain.text).toBe("istanbul");
    expect(plain.box?.face).toBe(PLAIN_FACE);
  });
  test("a room of two rows uses the box layout; more rows the shaped lines", () => {
    const shape = { bbox: [0.1, 0.1, 0.3, 0.1], mask: "data:image/png;base64,AA==", fit: [0.12, 0.12, 0.26, 0.06], fits: [], interior: [0.1, 0.1, 0.3, 0.1] } as const;
    const two = planBubble(bubble({ shape: { ...shape, fit: [...shape.fit], bbox: [...shape.bbox], interior: [...shape.interior], fits: [], room: [[0.12, 0.1, 0.4], [0.15, 0.1, 0.4]] } }), typo, image, "en", fakeMeasure());
    expect(two.lines).toBeNull();
    expect(two.box?.inBubble).toBe(true);
    const rows: [number, number, number][] = Array.from({ length: 10 }, (_, i) => [0.1 + i * 0.01, 0.1, 0.4]);
    const many = planBubble(bubble({ shape: { ...shape, fit: [...shape.fit], bbox: [...shape.bbox], interior: [...shape.interior], fits: [], room: rows } }), typo, image, "en", fakeMeasure());
    expect(many.lines?.length).toBeGreaterThan(0);
    expect(many.fill).toMatchObject({ left: 40, top: 60, w: 120, h: 60 });
  });
  test("slant skews the text and widens a shapeless box", () => {
    const p = planBubble(bubble({ slant: 0.25 }), typo, image, "en", fakeMeasure());
    expect(p.skew).toBeCloseTo((-Math.atan(0.25) * 180) / Math.PI);
    expect(p.box!.rect.w).toBeGreaterThanOrEqual(120 + 6 + 0.25 * 60);
  });
});
