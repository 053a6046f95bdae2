import { describe, expect, test } from "vitest";
import { buttonTexts, engineNotice, volumeLine, type EngineState } from "./menu";

const state = (over: Partial<EngineState>): EngineState => ({ kind: "offline", status: "installed", appleAvailable: false, source: "en", target: "es", mac: false, ...over });

describe("the menu's engine notice: the first that applies", () => {
  test.each([
    [{ kind: "apple" }, "Apple's translation is only on Mac. You can translate with the built-in translator or a local model instead (Settings, below)."],
    [{ kind: "apple", mac: true }, "Apple's translation needs macOS 26. You can translate with the built-in translator or a local model instead (Settings, below)."],
    // a stopped server comes before source equal to target
    [{ kind: "llm", status: "offline", target: "en" }, "LM Studio isn't answering. Start its server (Developer → Start server)."],
    [{ kind: "llm", status: "nomodel" }, "LM Studio has no model yet. Download one in LM Studio."],
    [{ target: "en", status: "download" }, "Pick a language to translate into other than the one the page is in."],
    [{ kind: "apple", appleAvailable: true, status: "unsupported", target: "th" }, "Apple can't translate English into Thai. Pick another language, or use a local model (Settings, below)."],
    [{ status: "unsupported", target: "th" }, "The built-in translator can't translate English into Thai. Pick another language, or use a local model (Settings, below)."],
    [{ kind: "apple", appleAvailable: true, status: "download", target: "de" }, "German needs Apple's language pack first — a one-time download."],
  ] as [Partial<EngineState>, string][])("%j", (over, text) => {
    expect(engineNotice(state(over))).toMatchObject({ text });
  });

  test("the built-in pair to download shows its download control; a ready engine shows none", () => {
    expect(engineNotice(state({ status: "download" }))).toEqual({ kind: "offlineDownload" });
    expect(engineNotice(state({}))).toBeNull();
    expect(engineNotice(state({ kind: "llm" }))).toBeNull();
  });
});

test.each([
  [{ showing: false, waiting: false, error: "" }, { text: "Translate", label: "Translate into Spanish", title: "Translate the speech bubbles into Spanish (T)" }],
  [{ showing: true, waiting: true, error: "" }, { text: "Español", label: "Show original text", title: "Translating… — click for the original (T)" }],
  [{ showing: true, waiting: false, error: "boom" }, { text: "Español", label: "Show original text", title: "Translation failed: boom" }],
  [{ showing: true, waiting: false, error: "" }, { text: "Español", label: "Show original text", title: "Showing Spanish — click for the original (T)" }],
  // switched on, nothing showing yet: the button says it is on
  [
    { on: true, showing: false, waiting: false, error: "" },
    { text: "Translate", label: "Switch translation off", title: "Translation is on — nothing to show yet. The menu (▾) says what's missing; click to switch it off (T)" },
  ],
])("the Translate button %j", (s, texts) => {
  expect(buttonTexts({ ...s, target: "es" })).toEqual(texts);
});

test("the whole-volume line: paused, finished, else the progress", () => {
  expect(volumeLine({ done: 2, total: 5, running: true, finished: false }, "")).toEqual({
    text: "Translating ahead · 2/5 pages · keeps going if you close the reader",
    fraction: 0.4,
  });
  expect(volumeLine({ done: 0, total: 0, running: false, finished: true }, "")).toEqual({ text: "This volume is translated" });
  expect(volumeLine(null, "LM Studio isn't answering")?.text).toBe("Paused — LM Studio isn't answering. Resume it in Notifications › Queue.");
  expect(volumeLine(null, "")).toBeNull();
});
