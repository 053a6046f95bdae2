import { describe, expect, test } from "vitest";
import { withTerm, withoutTerm } from "./glossary";
import { engineArgs, engineKey, glossarySignature, jobId, parseAddress, resultKey, seriesKey } from "./rules";

const bytes64 = (b: Uint8Array) => btoa(String.fromCharCode(...b)).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
const b64 = (s: string) => bytes64(new TextEncoder().encode(s));

describe("keys", () => {
  test("series key: the path, else the title", () => {
    expect(seriesKey("/lib/A", "A")).toBe("/lib/A");
    expect(seriesKey("", "A")).toBe("A");
    expect(seriesKey(null, undefined)).toBe("");
  });

  test("glossary signature and result key", () => {
    const sig = glossarySignature([{ from: "Light", to: "" }, { from: "Ryu", to: "Dragón" }]);
    expect(sig).toBe("Light\u0001\u0002Ryu\u0001Dragón");
    expect(glossarySignature([])).toBe("");
    expect(resultKey("en", "es", sig, "offline", "reader://localhost/?p=x&c=0&pg=1")).toBe(`en>es|${sig}|offline|reader://localhost/?p=x&c=0&pg=1`);
    // an edit or a reorder changes the signature
    expect(glossarySignature([{ from: "Ryu", to: "Dragón" }, { from: "Light", to: "" }])).not.toBe(sig);
  });

  test.each([
    [{ kind: "llm", url: "http://127.0.0.1:9", model: "m1" }, "llm:m1@http://127.0.0.1:9"],
    [{ kind: "offline", url: "", model: "" }, "offline"],
    [{ kind: "apple", url: "", model: "" }, "apple"],
  ] as const)("engine key %j", (e, key) => {
    expect(engineKey({ ...e })).toBe(key);
  });

  test("engine arguments: a model with both language names, or the offline switch", () => {
    expect(engineArgs({ kind: "llm", url: " ", model: "m" }, "en", "es")).toEqual({
      llm: { url: "http://127.0.0.1:1234", model: "m" },
      sourceName: "English",
      targetName: "Spanish",
    });
    expect(engineArgs({ kind: "offline", url: "", model: "" }, "en", "es")).toEqual({ offline: true });
    expect(engineArgs({ kind: "apple", url: "", model: "" }, "en", "es")).toEqual({ offline: false });
  });

  test.each([
    [`reader://localhost/?p=${b64("/lib/Ünï")}&c=2&pg=10&e=5`, { path: "/lib/Ünï", chapterIndex: 2, pageIndex: 10 }],
    [`/reader/?p=${b64("/a")}&c=0&pg=0`, { path: "/a", chapterIndex: 0, pageIndex: 0 }],
    [`reader://localhost/?p=${b64("/a")}&c=-1&pg=0`, null],
    [`reader://localhost/?p=${b64("/a")}&c=1&pg=x`, null],
    [`reader://localhost/?c=1&pg=0`, null],
    [`reader://localhost/?p=%2F%2F&c=1&pg=0`, null],
    [`reader://localhost/?p=${bytes64(new Uint8Array([0xff, 0xfe]))}&c=1&pg=0`, null],
  ])("page address %s", (src, want) => {
    expect(parseAddress(src)).toEqual(want);
  });

  test("job id names the range, count, pair, engine word and direction", () => {
    const pages: [number, number][] = [[0, 0], [0, 1], [1, 0]];
    expect(jobId("/s", pages, { source: "en", target: "es", offline: true }, false)).toBe("/s|0:0|1:0|3|en>es|offline|ltr");
    expect(jobId("/s", pages, { source: "en", target: "es", llm: { model: "m1" } }, true)).toBe("/s|0:0|1:0|3|en>es|m1|rtl");
    expect(jobId("/s", pages, { source: "ja", target: "en", offline: false }, true)).toBe("/s|0:0|1:0|3|ja>en|apple|rtl");
  });
});

describe("glossary", () => {
  test("a term replaces one with the same source in any case, trimmed, at the end", () => {
    let g = withTerm([], " Light ", " ");
    g = withTerm(g, "Ryu", "Dragón");
    g = withTerm(g, "light", "Luz");
    expect(g).toEqual([{ from: "Ryu", to: "Dragón" }, { from: "light", to: "Luz" }]);
    expect(withTerm(g, "  ", "x")).toBe(g);
  });

  test("removal matches the source term exactly", () => {
    const g = [{ from: "Light", to: "" }, { from: "Ryu", to: "" }];
    expect(withoutTerm(g, "light")).toEqual(g);
    expect(withoutTerm(g, "Light")).toEqual([{ from: "Ryu", to: "" }]);
  });
});

describe("glossary store", () => {
  test("edits are kept per series and an emptied glossary leaves storage", async () => {
    const { addTerm, glossaryOf, removeTerm } = await import("./glossary");
    addTerm("/s", "Light");
    addTerm("", "Ignored");
    expect(glossaryOf("/s")).toEqual([{ from: "Light", to: "" }]);
    expect(JSON.parse(localStorage.getItem("varnel.translate.glossary")!)).toEqual({ "/s": [{ from: "Light", to: "" }] });
    removeTerm("/s", "Light");
    expect(JSON.parse(localStorage.getItem("varnel.translate.glossary")!)).toEqual({});
  });
});
