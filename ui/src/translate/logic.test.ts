import { describe, expect, it } from "vitest";
import {
  chapterTitle,
  downloadErrorText,
  editorRows,
  formatSize,
  languageName,
  offlineProgressText,
  plural,
  progressFraction,
  relativeDate,
  replacePage,
  searchChapters,
  sortChapters,
  targetOptions,
  type ChapterPages,
  type SavedPage,
} from "./logic";
import { engineSetting, FALLBACK_TARGETS, readEngine } from "./prefs";
import { shownLanguages } from "./service";

describe("names and sizes", () => {
  it.each([
    ["ja", "Japanese"],
    ["pt-BR", "Brazilian Portuguese"],
    ["zh-Hant", "Traditional Chinese"],
    ["qqq", "qqq"],
    ["not a code!", "not a code!"],
  ])("languageName(%s) = %s", (code, name) => expect(languageName(code)).toBe(name));

  it.each([
    [0, "0 KB"],
    [1, "1 KB"],
    [100, "1 KB"],
    [1536, "2 KB"],
    [1048575, "1024 KB"],
    [1048576, "1.0 MB"],
    [1572864, "1.5 MB"],
  ])("formatSize(%d) = %s", (bytes, text) => expect(formatSize(bytes)).toBe(text));

  it.each([
    [null, ""],
    [{ phase: "download", done: 12_400_000, total: 40_000_000 }, "Downloading… 12 / 40 MB"],
    [{ phase: "download", done: 3_600_000, total: 0 }, "Downloading… 4 MB"],
    [{ phase: "verify", done: 1, total: 2 }, "Installing…"],
    [{ phase: "done", done: 2, total: 2 }, "Installing…"],
  ])("offlineProgressText(%j)", (p, text) => expect(offlineProgressText(p)).toBe(text));

  it("fills the bar by phase", () => {
    expect(progressFraction({ phase: "download", done: 5, total: 20 })).toBe(0.25);
    expect(progressFraction({ phase: "download", done: 5, total: 0 })).toBe(0);
    expect(progressFraction({ phase: "verify", done: 0, total: 20 })).toBe(1);
  });

  it.each([
    [1, "page"],
    [0, "pages"],
    [2, "pages"],
  ])("plural(%d)", (n, w) => expect(plural(n, "page")).toBe(w));
});

describe("preferences", () => {
  it.each([
    ['{"kind":"llm"}', { kind: "llm", url: "http://127.0.0.1:1234", model: "" }],
    ['{"kind":"offline","model":"m","url":""}', { kind: "offline", url: "", model: "m" }],
    ["not json", { kind: "offline", url: "http://127.0.0.1:1234", model: "" }],
    ['{"kind":"other","url":5}', { kind: "offline", url: "http://127.0.0.1:1234", model: "" }],
  ])("the engine stored as %s", (raw, want) => {
    localStorage.setItem("varnel.os", "linux");
    localStorage.setItem("varnel.translate.engine", raw);
    expect(engineSetting.get()).toEqual(want);
    expect(readEngine(null).kind).toBe("offline");
  });
  it("defaults to Apple on a Mac", () => {
    localStorage.setItem("varnel.os", "mac");
    localStorage.removeItem("varnel.translate.engine");
    expect(engineSetting.get().kind).toBe("apple");
    localStorage.removeItem("varnel.os");
  });
});

describe("target options", () => {
  const names = (o: { label: string }[]) => o.map((x) => x.label);
  it("falls back to the fixed languages by name, without the source", () => {
    const o = targetOptions("llm", "en", "es", null, null);
    expect(o).toHaveLength(22);
    expect(o.map((x) => x.value).sort()).toEqual(FALLBACK_TARGETS.filter((c) => c !== "en").sort());
    expect(names(o)).toEqual([...names(o)].sort((a, b) => a.localeCompare(b)));
    const fromJapanese = targetOptions("llm", "ja", "es", null, null).map((x) => x.value);
    expect(fromJapanese).not.toContain("ja");
    expect(fromJapanese).toContain("en");
  });
  it.each([
    ["llm", "en"],
    ["offline", ""],
  ] as const)("offers English from Japanese with %s and no engine list", (kind, target) => {
    expect(shownLanguages(kind, [], "ja", target, "").map((l) => l.id)).toContain("en");
    expect(shownLanguages(kind, [], "en", target, "").map((l) => l.id)).not.toContain("en");
  });
  it("uses the engine's own list with download marks", () => {
    const offline = [
      { id: "fr", status: "download" },
      { id: "de", status: "installed" },
    ];
    expect(targetOptions("offline", "en", "de", null, offline)).toEqual([
      { value: "fr", label: "French  ↓" },
      { value: "de", label: "German" },
    ]);
    // An empty offline list is no list.
    expect(targetOptions("offline", "en", "de", null, [])).toHaveLength(22);
    // The system list joins the fallback for other engines.
    expect(targetOptions("llm", "en", "de", [{ id: "eo", status: "download" }], null).some((x) => x.value === "eo")).toBe(true);
    expect(targetOptions("apple", "en", "de", [{ id: "eo", status: "download" }], null)).toEqual([{ value: "eo", label: "Esperanto  ↓" }]);
  });
});

describe("saved translations", () => {
  it.each([
    ["#3", "Pages"],
    ["/m/S/Vol 01.cbz#3_", "Vol 01 · 3"],
    ["/m/S/Vol 01.CBZ#3 _/ ", "Vol 01 · 3"],
    ["/m/S/Chapter 2", "Chapter 2"],
    ["/m/S/Chapter 2/", "Chapter 2"],
    ["/m/S/book.epub#Part 1#x", "book · Part 1"],
    ["/m/S/a.tar#", "a.tar"],
  ])("chapterTitle(%s) = %s", (key, title) => expect(chapterTitle(key)).toBe(title));

  const now = Date.UTC(2026, 5, 30, 12);
  it.each([
    [0, ""],
    [now / 1000 - 3600, "today"],
    [now / 1000 - 86400 - 5, "yesterday"],
    [now / 1000 - 5 * 86400, "5 days ago"],
  ])("relativeDate(%d)", (t, text) => expect(relativeDate(t, now)).toBe(text));
  it("shows old dates in the locale", () => expect(relativeDate(now / 1000 - 40 * 86400, now)).toBe(new Date(now - 40 * 86400000).toLocaleDateString()));

  const page = (n: number, target = "de", texts = ["Hi"], out = ["Hallo"]): SavedPage => ({
    page: n,
    source: "",
    target,
    engine: "offline",
    texts,
    out,
    edited: [],
    machine: [],
    at: 1,
  });
  const chapters: ChapterPages[] = [
    { chapter: "/s/Chapter 10", pages: [page(2), page(1, "fr"), page(1, "de")] },
    { chapter: "/s/Chapter 2", pages: [page(0, "de", ["The dragon"], ["Der Drache"])] },
  ];
  it("orders chapters numerically and pages by number, then target", () => {
    const s = sortChapters(chapters);
    expect(s.map((c) => c.chapter)).toEqual(["/s/Chapter 2", "/s/Chapter 10"]);
    expect(s[1].pages.map((p) => `${p.page}${p.target}`)).toEqual(["1de", "1fr", "2de"]);
  });
  it("searches texts and translations without case", () => {
    expect(searchChapters(chapters, "  DRACHE ").map((c) => c.chapter)).toEqual(["/s/Chapter 2"]);
    expect(searchChapters(chapters, "dragon")[0].pages).toHaveLength(1);
    expect(searchChapters(chapters, "hallo")[0].pages).toHaveLength(3);
    expect(searchChapters(chapters, "zzz")).toEqual([]);
    expect(searchChapters(chapters, " ")).toBe(chapters);
  });
  it("replaces only the answered page (an empty source is English)", () => {
    const updated = { ...page(1, "de"), source: "en", out: ["Servus"] };
    const r = replacePage(chapters, "/s/Chapter 10", updated);
    expect(r[0].pages.map((p) => p.out[0])).toEqual(["Hallo", "Hallo", "Servus"]);
    expect(r[1]).toBe(chapters[1]);
  });
  it.each([
    ["", 2],
    ["x".repeat(76), 2],
    ["x".repeat(77), 3],
    ["x".repeat(500), 5],
  ])("editor rows for %s", (t, rows) => expect(editorRows(t)).toBe(rows));
});

describe("download failures", () => {
  const offline = "Couldn't reach the translator's download server. Check the internet connection, then try again.";
  it.each([
    ["Error: Could not resolve host: models.example.org", offline],
    ["download failed: Couldn't connect to server", offline],
    ["Connection timed out after 30000 milliseconds", offline],
    ["Error: The model file is damaged. Download it again.", "The model file is damaged. Download it again."],
  ])("%s", (raw, want) => expect(downloadErrorText(raw)).toBe(want));
});
