import { beforeEach, describe, expect, it, vi } from "vitest";

const answers: Record<string, (args: Record<string, unknown>) => unknown> = {};
vi.mock("../platform", () => ({
  hostKind: "loopback",
  hasBackend: () => true,
  mapSchemeUrl: (u: string) => u.replace("reader://localhost/", "/reader/"),
  invoke: vi.fn(async (cmd: string, args: Record<string, unknown>) => {
    const f = answers[cmd];
    if (!f) throw new Error(`unexpected ${cmd}`);
    return f(args);
  }),
}));

import { invoke } from "../platform";
import { forgetSeriesData, loadPreviews, localCover, previewOf, seriesData } from "./data";

const thumbs = (args: Record<string, unknown>) =>
  (args.indices as number[]).map((i) => `reader://localhost/?p=${String(args.path).length}&c=${i}&pg=0&t=2`);
const cards = [
  { n: "01", startIndex: 0 },
  { n: "02", startIndex: 4 },
];
const calls = (cmd: string) => vi.mocked(invoke).mock.calls.filter((c) => c[0] === cmd);

beforeEach(() => {
  vi.mocked(invoke).mockClear();
  for (const k of Object.keys(answers)) delete answers[k];
  answers.chapter_thumb_urls = thumbs;
});

describe("volume previews", () => {
  it("asks the cards' start indices once and maps each card to its URL", async () => {
    await loadPreviews("/m/A", [...cards, { n: "03", startIndex: -1 }], false);
    await loadPreviews("/m/A", [...cards, { n: "03", startIndex: -1 }], false);
    expect(calls("chapter_thumb_urls").map((c) => c[1])).toEqual([{ path: "/m/A", indices: [0, 4, 0] }]);
    expect([previewOf("/m/A", "01"), previewOf("/m/A", "02")]).toEqual(["/reader/?p=4&c=0&pg=0&t=2", "/reader/?p=4&c=4&pg=0&t=2"]);
  });

  it("asks nothing for a WebDAV root", async () => {
    await loadPreviews("/dav/B", cards, true);
    expect(calls("chapter_thumb_urls")).toEqual([]);
    expect(previewOf("/dav/B", "01")).toBeUndefined();
  });

  it.each([
    ["a failure", () => Promise.reject(new Error("no")), [undefined, undefined]],
    ["a short answer", () => ["reader://localhost/?c=0"], ["/reader/?c=0", undefined]],
    ["empty texts", () => ["", ""], [undefined, undefined]],
  ])("%s leaves cards without a preview", async (_n, answer, want) => {
    const path = `/m/${_n}`;
    answers.chapter_thumb_urls = answer;
    await loadPreviews(path, cards, false);
    expect([previewOf(path, "01"), previewOf(path, "02")]).toEqual(want);
  });

  it("asks again when the cards change, dropping previews of cards that are gone", async () => {
    await loadPreviews("/m/C", cards, false);
    await loadPreviews("/m/C", [{ n: "01", startIndex: 0 }], false);
    expect(calls("chapter_thumb_urls")).toHaveLength(2);
    expect(previewOf("/m/C", "02")).toBeUndefined();
  });

  it("a rescan forgets only that series, and an answer asked before it is dropped", async () => {
    await loadPreviews("/m/D", cards, false);
    await loadPreviews("/m/D2", cards, false);
    forgetSeriesData("/m/D");
    expect(previewOf("/m/D", "01")).toBeUndefined();
    expect(previewOf("/m/D2", "01")).toBeDefined();
    await loadPreviews("/m/D", cards, false);
    expect(calls("chapter_thumb_urls").filter((c) => (c[1] as { path: string }).path === "/m/D")).toHaveLength(2);

    let release!: () => void;
    answers.chapter_thumb_urls = (args) => new Promise((r) => (release = () => r(thumbs(args))));
    const late = loadPreviews("/m/E", cards, false);
    await Promise.resolve();
    forgetSeriesData("/m/E");
    release();
    await late;
    expect(previewOf("/m/E", "01")).toBeUndefined();
  });
});

describe("cached series data", () => {
  it("a rescan makes the next visit ask the backend again", async () => {
    answers.series_volumes = () => null;
    answers.chapter_numbers = () => [1, 2];
    answers.reader_chapters = () => [];
    answers.series_thumb_urls = (a) => (a.paths as string[]).map(() => "reader://localhost/?c=0");
    const s = { chapters: 2 };
    await seriesData("/m/F", s);
    await seriesData("/m/F", s);
    expect(await localCover("/m/F", false)).toBe("/reader/?c=0");
    expect(await localCover("/m/F", true)).toBe("");
    expect(calls("series_volumes")).toHaveLength(1);
    forgetSeriesData("/m/F");
    await seriesData("/m/F", s);
    await localCover("/m/F", false);
    expect(calls("series_volumes")).toHaveLength(2);
    expect(calls("series_thumb_urls")).toHaveLength(2);
  });
});
