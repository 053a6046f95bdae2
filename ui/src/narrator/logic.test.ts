import { describe, expect, it } from "vitest";
import { engineVoices, frameRadius, highlightOf, kokoroLetters, kokoroVoices, langTag, readEngine, readRate } from "./logic";

describe("narrator rules", () => {
  it.each([
    ["en", "en-US"],
    ["pt", "pt-BR"],
    ["zh-Hant", "zh-TW"],
    ["zh", "zh-CN"],
    ["nl", "nl"],
  ])("speaks %s with the tag %s", (code, tag) => expect(langTag(code)).toBe(tag));

  it.each([
    ["pt-PT", ["p"]],
    ["en-GB", ["a", "b"]],
    ["zh-Hant", ["z"]],
    ["de", []],
  ])("gives %s the Kokoro letters %j", (code, letters) => expect(kokoroLetters(code)).toEqual(letters));

  it.each([
    ["mostly other names: all, unlabelled", ["alloy", "onyx", "af_heart"], "en", [["alloy", ""], ["onyx", ""], ["af_heart", ""]]],
    ["Kokoro-style: the language's own", ["af_heart", "ef_dora", "ff_siwis", "alloy"], "en", [["af_heart", "US English · female"]]],
    ["Kokoro-style for Spanish", ["af_heart", "ef_dora", "ff_siwis", "alloy"], "es", [["ef_dora", "Spanish · female"]]],
    ["a male British voice", ["bm_george", "af_heart"], "en", [["bm_george", "UK English · male"], ["af_heart", "US English · female"]]],
  ])("offers engine voices when %s", (_, names, code, want) => {
    expect(engineVoices(names, code).map((v) => [v.name, v.label])).toEqual(want);
  });

  it("puts the language's default built-in voice first", () => {
    expect(kokoroVoices(["pm_alex", "af_heart", "pf_dora"], "pt-PT").map((v) => v.name)).toEqual(["pf_dora", "pm_alex"]);
  });

  it.each([
    [null, 1],
    ["2.5", 1],
    ["0.5", 1],
    ["abc", 1],
    ["1.3", 1.3],
    ["0.6", 0.6],
    ["1.8", 1.8],
  ])("reads a stored rate of %j as %d", (raw, want) => expect(readRate(raw)).toBe(want));

  it("merges a stored engine over the defaults and refuses broken ones", () => {
    expect(readEngine('{"kind":"server","url":"http://127.0.0.1:9"}')).toEqual({ kind: "server", url: "http://127.0.0.1:9", model: "kokoro" });
    expect(readEngine("{not json")).toEqual({ kind: "system", url: "http://localhost:8880", model: "kokoro" });
    expect(readEngine("[1]").kind).toBe("system");
  });

  it("frames a shape's interior or an outline tightly and a plain box loosely", () => {
    const box = { text: "", x: 0.1, y: 0.2, w: 0.3, h: 0.4 };
    expect(highlightOf(box)).toEqual({ x: 0.1, y: 0.2, w: 0.3, h: 0.4, margin: 6, shaped: false });
    expect(highlightOf({ ...box, outline: [0.5, 0.5, 0.1, 0.1] })).toMatchObject({ x: 0.5, margin: 3, shaped: true });
    const shape = { interior: [0.2, 0.3, 0.05, 0.06] as [number, number, number, number] };
    expect(highlightOf({ ...box, shape } as never)).toMatchObject({ x: 0.2, y: 0.3, w: 0.05, h: 0.06, margin: 3 });
    expect(frameRadius(true, 100, 40)).toBe(15);
    expect(frameRadius(false, 100, 40)).toBe(10);
  });
});
