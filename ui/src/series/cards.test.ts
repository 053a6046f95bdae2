import { describe, expect, it } from "vitest";
import { buildCards, chapterState, gridState, groupRange, listDetails, listPill, markActions, resumeLabel, shortPath, sizeText, volumeProgress, volumeStart } from "./cards";

const ranges = (cards: ReturnType<typeof buildCards>) => cards.map((c) => `${c.n}:${c.range}`);

describe("volume cards", () => {
  it.each([
    ["12 chapters in 3 estimated volumes", { chapters: 12, vols: 3 }, null, null, ["01:Ch. 1–4", "02:Ch. 5–8", "03:Ch. 9–12"]],
    ["10 chapters in 3 volumes", { chapters: 10, vols: 3 }, null, null, ["01:Ch. 1–4", "02:Ch. 5–8", "03:Ch. 9–10"]],
    ["chapter numbers that fit", { chapters: 4, vols: 2 }, null, [10, 11, 12.5, 13], ["01:Ch. 10–11", "02:Ch. 12.5–13"]],
    ["backend volumes", { chapters: 3, vols: 2 }, [{ n: 1, chapters: [{ num: 1, index: 0 }, { num: 2, index: 1 }], bytes: 5 }, { n: 2, chapters: [{ num: 3, index: 2 }], bytes: 7 }], null, ["01:Ch. 1–2", "02:Ch. 3–3"]],
    ["volume archives", { chapters: 2, vols: 2, volumeArchives: true }, null, null, ["01:", "02:"]],
    ["chapter mode with a repeated number", { chapters: 3, volumesEstimated: true }, null, [1, 1, 2], ["01:Ch. 1–1", "01 (2):Ch. 1–1", "02:Ch. 2–2"]],
  ] as const)("%s", (_n, s, vols, nums, want) => expect(ranges(buildCards(s, vols as never, nums as never))).toEqual(want));

  it("marks cards done below the read count and pills the started one", () => {
    const cards = buildCards({ chapters: 12, vols: 3, read: 6 }, null, null);
    expect(cards.map((c) => [c.done, c.pill])).toEqual([
      [true, "✓ Read"],
      [false, "2/4"],
      [false, "4 ch"],
    ]);
    expect(resumeLabel(cards, 6)).toBe("Vol. 02 · Ch. 7");
  });
});

describe("volume progress", () => {
  const cards = buildCards({ chapters: 2, vols: 1 }, null, null);
  it.each([
    ["last page 18 of 20 counts as reached", { 0: 18 }, 0, undefined, 20 / 40, false],
    ["last page 17 of 20 counts 18 pages", { 0: 17 }, 0, undefined, 18 / 40, false],
    ["read chapters count whole", { 1: 3 }, 1, undefined, 24 / 40, false],
    ["both chapters reached", { 0: 19, 1: 19 }, 0, undefined, 1, true],
    ["an override stays read after reading inside", { 0: 2 }, 0, true, 1, true],
    ["nothing recorded", {}, 0, undefined, null, false],
  ] as const)("%s", (_n, pages, read, override, fraction, isRead) => {
    const got = volumeProgress(cards, 0, [20, 20], pages, read, override);
    expect(got.fraction).toBe(fraction);
    expect(got.isRead).toBe(isRead);
  });
});

it.each([
  ["/home/ann/Manga/One", "Manga/One"],
  ["/Users/bo/Comics", "Comics"],
  ["C:\\Users\\cy\\Manga", "Manga"],
  ["/mnt/nas/x", "/mnt/nas/x"],
])("short path of %s", (p, want) => expect(shortPath(p)).toBe(want));

it.each([
  [500, "1 KB"],
  [5 * 1024 * 1024, "5 MB"],
  [3.5 * 1024 ** 3, "3.5 GB"],
])("size %i", (b, want) => expect(sizeText(b)).toBe(want));

describe("card texts", () => {
  const [est] = buildCards({ chapters: 4, vols: 1 }, null, null);
  const [whole] = buildCards({ chapters: 1, volumeArchives: true }, null, null);
  const [sized] = buildCards({ chapters: 2 }, [{ n: 1, chapters: [{ num: 1, index: 0 }, { num: 2, index: 1 }], bytes: 3 * 1024 * 1024 }], null);
  const [done] = buildCards({ chapters: 4, vols: 1, read: 4 }, null, null);

  it.each([
    ["estimated volume", est, "Ch. 1–4 · 4 chapters"],
    ["volume archive without details", whole, "Full volume"],
    ["backend volume with its size", sized, "Ch. 1–2 · 2 chapters · 3 MB"],
  ])("list details of %s", (_n, c, want) => expect(listDetails(c)).toBe(want));

  it.each([
    ["unread and not done: its own pill", est, false, "4 ch"],
    ["read by progress, not done", est, true, "✓ Read"],
    ["done but an override says unread", done, false, "Unread"],
    ["done and read", done, true, "✓ Read"],
  ])("list pill: %s", (_n, c, isRead, want) => expect(listPill(c, isRead)).toBe(want));

  it.each([
    [true, 40, false, "Read"],
    [false, 0, true, ""],
    [false, 40, false, "40%"],
    [false, 40, true, "Reading · 40%"],
  ])("grid state read=%s pct=%i resume=%s", (isRead, pct, atResume, want) => expect(gridState(isRead, pct, atResume)).toBe(want));

  it.each([
    ["one unread volume", [false], { read: true, unread: false }],
    ["one read volume", [true], { read: false, unread: true }],
    ["several, all read", [true, true], { read: true, unread: true }],
    ["none", [], { read: false, unread: false }],
  ])("mark actions for %s", (_n, states, want) => expect(markActions(states)).toEqual(want));

  it("group ranges", () => {
    expect(groupRange(est)).toBe("Ch. 1–4");
    expect(groupRange(whole)).toBe("");
    expect(groupRange(buildCards({ chapters: 1, vols: 1 }, null, [2.5])[0])).toBe("Ch. 2.5");
  });

  it.each([
    ["the resume chapter", 3, 3, 3, undefined, undefined, "continue here"],
    ["below read", 1, 3, 3, 5, 20, "read"],
    ["started with known pages", 4, 3, 3, 5, 20, "page 6 of 20"],
    ["started, pages unknown", 4, 3, 3, 5, undefined, "started"],
    ["untouched", 4, 3, 3, undefined, 20, "unread"],
    ["nothing read yet: index 0 is not 'continue here'", 0, 0, 0, undefined, 20, "unread"],
  ])("chapter state: %s", (_n, i, read, resume, last, pages, want) => expect(chapterState(i, read, resume, last, pages)).toBe(want));
});

describe("volumeStart", () => {
  const starts = [10, 0, 5];
  it.each([
    ["inside the volume", 5, { lastChapterIndex: 7, lastPageIndex: 3 }, { chapterIndex: 7, pageIndex: 3 }],
    ["later in its first chapter", 5, { lastChapterIndex: 5, lastPageIndex: 4 }, { chapterIndex: 5, pageIndex: 4 }],
    ["at its very start", 5, { lastChapterIndex: 5, lastPageIndex: 0 }, { chapterIndex: 5, pageIndex: null }],
    ["in a later volume", 5, { lastChapterIndex: 12, lastPageIndex: 2 }, { chapterIndex: 5, pageIndex: null }],
    ["in an earlier volume", 5, { lastChapterIndex: 3, lastPageIndex: 2 }, { chapterIndex: 5, pageIndex: null }],
    ["inside the last volume", 10, { lastChapterIndex: 15, lastPageIndex: 1 }, { chapterIndex: 15, pageIndex: 1 }],
    ["never read", 0, {}, { chapterIndex: 0, pageIndex: null }],
  ])("last place %s", (_, start, s, want) => {
    expect(volumeStart(start, starts, s)).toEqual(want);
  });
});
