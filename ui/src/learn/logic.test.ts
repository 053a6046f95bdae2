import { beforeEach, describe, expect, it } from "vitest";
import { createBubbleFinder } from "./finder";
import { bubbleOfPick, cacheKey, containRect, effectiveEngine, failureText, lookupArgs, outlineBox, showHint, statusLine } from "./logic";
import { changeLearnSettings, learnSettings, mergeSettings, resetLearnSettingsForTesting } from "./settings";
import { automaticVoice, sampleFor, voicesOf } from "./speech";

describe("settings", () => {
  beforeEach(() => {
    localStorage.clear();
    resetLearnSettingsForTesting();
  });
  it.each([
    ["nothing stored", null, null, {}],
    ["only a rate", '{"rate":1.1}', null, { rate: 1.1, outlines: "always", autoTranslate: true }],
    ["the older outlines key", '{"rate":1}', "picked", { outlines: "picked" }],
    ["stored outlines win", '{"outlines":"always"}', "picked", { outlines: "always" }],
    ["unreadable", "{nope", "picked", { outlines: "always", rate: 0.85 }],
    ["not an object", "[1]", null, { rate: 0.85 }],
  ])("%s", (_n, stored, old, expected) => {
    const s = mergeSettings(stored, old);
    expect(s).toMatchObject({ autoTranslate: true, markSaved: true, wholeVolume: false, ...expected });
    expect(s.engine).toEqual({ kind: "translate", url: "http://127.0.0.1:1234", model: "" });
  });
  it("a change after an unreadable value stores a whole record", () => {
    localStorage.setItem("varnel.learn.settings", "{nope");
    expect(learnSettings().rate).toBe(0.85);
    changeLearnSettings({ markSaved: false });
    expect(JSON.parse(localStorage.getItem("varnel.learn.settings")!)).toMatchObject({ markSaved: false, rate: 0.85, outlines: "always", voices: {} });
  });
});

describe("lookups", () => {
  it.each([
    ["llmOffline: connect", "LM Studio isn't answering. Start its server, or pick the built-in translator in the Learn menu."],
    ["offlineNotInstalled", "The built-in translator needs this language pair downloaded first — it's in the Learn menu."],
    ["llmTimeout", "The local model took too long. Try again."],
    ["!notInstalled", "Apple's language pack isn't downloaded yet — download it from the reader's Translate menu."],
    ["unavailable", "Apple Translation isn't available here. Pick the built-in translator or a local model in the Learn menu."],
    ["nothing to look up", "nothing to look up"],
  ])("%s", (msg, text) => expect(failureText(msg)).toBe(text));

  const translate = { kind: "llm" as const, url: "", model: "tr-model" };
  it.each([
    [{ kind: "translate" as const, url: "x", model: "" }, { llm: { url: "http://127.0.0.1:1234", model: "tr-model" }, offline: false }],
    [{ kind: "llm" as const, url: "http://h:1", model: "" }, { llm: null, offline: false }],
    [{ kind: "offline" as const, url: "", model: "" }, { llm: null, offline: true }],
    [{ kind: "apple" as const, url: "", model: "m" }, { llm: null, offline: false }],
  ])("engine %j answers with %j", (learn, args) => expect(lookupArgs(effectiveEngine(learn, translate))).toEqual(args));

  it("keys join the parts with U+0001", () => {
    expect(cacheKey("ja", "en", { llm: null, offline: true }, false, "猫", "猫だ")).toBe("ja\u0001en\u0001offline\u0001full\u0001猫\u0001猫だ");
  });

  it("a pick finds its bubble by centre, else by text", () => {
    const b = (x: number, original: string, text: string) => ({ x, y: 0.1, w: 0.1, h: 0.1, original, text });
    const page = [b(0.1, "A", "a"), b(0.5, " Hi ", "hola")];
    expect(bubbleOfPick(page, { x: 0.45, y: 0.05, w: 0.2, h: 0.2 }, "zzz")?.text).toBe("hola");
    expect(bubbleOfPick(page, { x: 0.9, y: 0.9, w: 0.05, h: 0.05 }, "Hi")?.text).toBe("hola");
    expect(bubbleOfPick(page, { x: 0.9, y: 0.9, w: 0.05, h: 0.05 }, "no")).toBeNull();
  });
});

describe("outlines and status", () => {
  it.each([
    [[1000, 500, 100, 100, "50% 50%"], { x: 250, y: 0, w: 500, h: 500 }],
    [[1000, 500, 100, 100, "0% 50%"], { x: 0, y: 0, w: 500, h: 500 }],
    [[400, 1000, 200, 300, "50% 100%"], { x: 0, y: 400, w: 400, h: 600 }],
  ])("contain fit of %j", (args, rect) => {
    const [bw, bh, nw, nh, pos] = args as [number, number, number, number, string];
    expect(containRect(bw, bh, nw, nh, pos)).toEqual(rect);
  });
  it("outlines are 4 px larger on every side", () => {
    expect(outlineBox({ x: 0.5, y: 0.25, w: 0.1, h: 0.1 }, { x: 250, y: 0, w: 500, h: 400 })).toEqual({ left: 496, top: 96, width: 58, height: 48 });
  });
  it.each([
    [{ waiting: true, hint: true, picked: false, found: 2, failed: false }, "Finding the speech bubbles…"],
    [{ waiting: false, hint: true, picked: false, found: 2, failed: false }, "Click a speech bubble to look up its words"],
    [{ waiting: false, hint: true, picked: false, found: 0, failed: true }, "Couldn't read this page's text"],
    [{ waiting: false, hint: true, picked: false, found: 0, failed: false }, "No text found on this page"],
    [{ waiting: false, hint: true, picked: true, found: 2, failed: false }, ""],
    [{ waiting: false, hint: false, picked: false, found: 0, failed: false }, ""],
  ])("status %j", (s, text) => expect(statusLine(s)).toBe(text));
  it.each([
    [3, false, true, true],
    [3, true, true, false],
    [3, false, false, false],
    [0, true, false, true],
  ])("hint with %i found, known %s, just on %s: %s", (found, known, on, shown) => expect(showHint(found, known, on)).toBe(shown));
});

describe("voices", () => {
  const v = (name: string, lang: string) => ({ name, lang });
  it("orders premium, enhanced, exact locale, name; zh by script regions", () => {
    const all = [v("Zed", "en-GB"), v("Amy", "en-US"), v("Ava (Premium)", "en-AU"), v("Tom (Enhanced)", "en-US"), v("Mei", "zh-TW"), v("Li", "zh-CN")];
    expect(voicesOf(all, "en-US").map((x) => x.name)).toEqual(["Ava (Premium)", "Tom (Enhanced)", "Amy", "Zed"]);
    expect(voicesOf(all, "zh-Hant").map((x) => x.name)).toEqual(["Mei"]);
    expect(voicesOf(all, "zh-Hans").map((x) => x.name)).toEqual(["Li"]);
    expect(automaticVoice([v("Alex", "en-US"), v("Samantha", "en-US")], "en")?.name).toBe("Samantha");
    expect(automaticVoice([], "ja")).toBeNull();
  });
  it.each([
    ["ja", "こんにちは！こんな声です。"],
    ["ja-JP", "こんにちは！こんな声です。"],
    ["de-AT", "Hallo! So klinge ich."],
    ["nl", "Nederlands"],
  ])("sample of %s", (code, text) => expect(sampleFor(code)).toBe(text));
});

describe("the bubble finder", () => {
  const page = (c: number, p: number) => `reader://page?p=L3M&c=${c}&pg=${p}`;
  const tick = () => new Promise((r) => setTimeout(r, 0));

  it("reads the pages in view one at a time, then later pages, then earlier ones", async () => {
    const calls: string[] = [];
    let inFlight = 0;
    let most = 0;
    const f = createBubbleFinder({
      async ocr(a) {
        calls.push(a.slice(a.indexOf("c=")));
        most = Math.max(most, ++inFlight);
        await tick();
        inFlight--;
        return a.endsWith("pg=2") ? [{ text: "!!", x: 0, y: 0, w: 1, h: 1 }] : [{ text: "Hi", x: 0, y: 0, w: 1, h: 1 }];
      },
      changed() {},
    });
    const volume = [0, 1, 2, 3, 4].map((p) => page(0, p));
    f.update({ addresses: [page(0, 2), page(0, 3)], rtl: true, enabled: true, source: "en", volume });
    expect(f.waiting()).toBe(true);
    for (let i = 0; i < 20; i++) await tick();
    expect(calls).toEqual(["c=0&pg=2", "c=0&pg=3", "c=0&pg=4", "c=0&pg=0", "c=0&pg=1"]);
    expect(most).toBe(1);
    expect(f.waiting()).toBe(false);
    expect(f.found()).toBe(1); // page 2's bubble has no letter
  });

  it("stops when the inputs change and marks failures", async () => {
    const calls: string[] = [];
    let inFlight = 0;
    let most = 0;
    const f = createBubbleFinder({
      async ocr(a) {
        calls.push(a.slice(a.indexOf("pg=")));
        most = Math.max(most, ++inFlight);
        await tick();
        inFlight--;
        if (a.endsWith("pg=7")) throw new Error("decode");
        return [];
      },
      changed() {},
    });
    const volume = Array.from({ length: 10 }, (_, p) => page(0, p));
    f.update({ addresses: [page(0, 0)], rtl: false, enabled: true, source: "ja", volume });
    await tick();
    f.update({ addresses: [page(0, 7)], rtl: false, enabled: true, source: "ja", volume });
    for (let i = 0; i < 30; i++) await tick();
    // the old run's warm-up never starts once page 7 is in view
    expect(calls.slice(0, 4)).toEqual(["pg=0", "pg=7", "pg=8", "pg=9"]);
    expect(most).toBe(1);
    expect(f.failed()).toBe(true);
    f.update({ addresses: [page(0, 7)], rtl: false, enabled: false, source: "ja", volume });
    expect(f.waiting()).toBe(false);
  });
});
