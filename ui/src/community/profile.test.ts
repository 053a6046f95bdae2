import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { readReadingLog, recordReading } from "../model/progress";
import { bannerCrop, buildSnapshot, chartBars, dayLabel, defaultMascot, mixOklch, photoCrop, profileErrorText, resolvePicture, streakOf, type ProgressEntry } from "./profile";
import { MASCOTS, surpriseMascot } from "./mascots";

const DAY = 86400000;
const NOW = new Date(2026, 5, 15, 12).getTime();
const catalog = [
  { id: 1, title: "Blue Hour", chaps: 40, genres: ["Drama", "Romance"] },
  { id: 2, title: "Iron Tide", chaps: 12, genres: ["Action"] },
  { id: 3, title: "Quiet Fox", chaps: 8, genres: ["Drama"] },
];
const data = (status: Record<string, string>, collections: { id: string; name: string; ids: string[] }[] = []) => ({
  status,
  collections: collections.map((c) => ({ ...c, createdAt: 0, updatedAt: 0 })),
  updatedAt: 0,
});
const snap = (progress: ProgressEntry[], status: Record<string, string> = {}, log = {}) =>
  buildSnapshot({ catalog, collections: data(status), settings: {}, progress, log, now: NOW });

describe("profile snapshot", () => {
  it.each([
    ["a completed series read today gives no item", [{ title: "Blue Hour", read: 3, updatedAt: NOW }], { "1": "completed" }, []],
    ["read 31 days ago and not reading is left out", [{ title: "Iron Tide", read: 2, updatedAt: NOW - 31 * DAY }], {}, []],
    ["read 31 days ago and reading keeps its time", [{ title: "Iron Tide", read: 2, updatedAt: NOW - 31 * DAY }], { "2": "reading" }, [{ id: "2", at: NOW - 31 * DAY }]],
    [
      "status-only series come after those with progress at 0",
      [{ title: "Iron Tide", read: 2, updatedAt: NOW - DAY }],
      { "3": "reading", "2": "reading" },
      [
        { id: "2", at: NOW - DAY },
        { id: "3", at: 0, read: 0 },
      ],
    ],
    ["a title off the catalog goes without id", [{ title: "Nowhere", read: 1, updatedAt: NOW }], {}, [{ title: "Nowhere", read: 1, at: NOW }]],
  ])("%s", (_, progress, status, want) => {
    const got = snap(progress as ProgressEntry[], status as Record<string, string>).reading;
    expect(got).toHaveLength(want.length);
    want.forEach((w, i) => expect(got[i]).toMatchObject(w));
    if (got[0] && !got[0].id) expect(got[0]).not.toHaveProperty("id");
  });

  it("keeps 24 of 30 items and counts stats", () => {
    const progress = Array.from({ length: 30 }, (_, i) => ({ title: `S${i}`, read: 2, updatedAt: NOW - i * 1000 }));
    const s = snap(progress, { "1": "completed", "2": "reading", "3": "reading" }, { "2026-06-14": { c: 100, t: [] } });
    expect(s.reading).toHaveLength(24);
    expect(s.stats).toEqual({ completed: 1, reading: 2, chapters: 100, series: 30, genres: ["Drama", "Romance", "Action"] });
  });

  it("shares only the chosen collections, with catalog series only", () => {
    const s = buildSnapshot({
      catalog,
      collections: data({}, [
        { id: "a", name: "Faves", ids: ["1", "99", "3"] },
        { id: "b", name: "Later", ids: ["2"] },
      ]),
      settings: { collections: ["a"] },
      progress: [],
      log: {},
      now: NOW,
    });
    expect(s.collections).toEqual([
      {
        id: "a",
        name: "Faves",
        items: [
          { id: "1", title: "Blue Hour", total: 40 },
          { id: "3", title: "Quiet Fox", total: 8 },
        ],
      },
    ]);
  });
});

describe("reading log", () => {
  beforeEach(() => localStorage.clear());
  afterEach(() => vi.restoreAllMocks());

  it("adds chapters, keeps a title once and fires the event only for real reading", () => {
    const seen = vi.fn();
    window.addEventListener("varnel:reading-logged", seen);
    recordReading("Blue Hour", 0, NOW);
    expect(seen).not.toHaveBeenCalled();
    recordReading("Blue Hour", 2, NOW);
    recordReading("Blue Hour", 2, NOW);
    window.removeEventListener("varnel:reading-logged", seen);
    expect(readReadingLog()).toEqual({ "2026-06-15": { c: 4, t: ["Blue Hour"] } });
    expect(seen).toHaveBeenCalledTimes(2);
  });

  it("keeps 8 titles, newest first, and drops a 61-day-old day at the next write", () => {
    localStorage.setItem("varnel.readingLog", JSON.stringify({ "2026-04-15": { c: 1, t: [] }, "2026-04-16": { c: 1, t: [] } }));
    expect(Object.keys(readReadingLog())).toHaveLength(2);
    for (let i = 0; i < 10; i++) recordReading(`T${i}`, 1, NOW);
    const log = readReadingLog();
    expect(Object.keys(log).sort()).toEqual(["2026-04-16", "2026-06-15"]);
    expect(log["2026-06-15"].t).toEqual(["T9", "T8", "T7", "T6", "T5", "T4", "T3", "T2"]);
  });

  it("fires the event when saving fails and reads a broken log as empty", () => {
    const seen = vi.fn();
    window.addEventListener("varnel:reading-logged", seen);
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("full");
    });
    recordReading("Blue Hour", 1, NOW);
    window.removeEventListener("varnel:reading-logged", seen);
    expect(seen).toHaveBeenCalledTimes(1);
    vi.restoreAllMocks();
    localStorage.setItem("varnel.readingLog", "{nope");
    expect(readReadingLog()).toEqual({});
  });

  it("counts the streak from yesterday when today is empty", () => {
    const log = { "2026-06-14": { c: 1, t: [] }, "2026-06-13": { c: 3, t: [] }, "2026-06-11": { c: 1, t: [] } };
    expect(streakOf(log, NOW)).toBe(2);
    expect(streakOf({ "2026-06-13": { c: 1, t: [] } }, NOW)).toBe(0);
  });
});

describe("surprise mascot", () => {
  it.each([
    ["cat", 0, "fox"],
    ["mushroom", 0.9999, "onigiri"],
    ["fox", 1 / 15, "panda"],
    [null, 0, "cat"],
  ])("from %s with %f picks %s, never the one shown", (current, r, want) => expect(surpriseMascot(current, () => r)).toBe(want));
});

describe("30-day chart", () => {
  it("draws 30 days; an empty day is a 3 px bar, 1 and 10 chapters 10% at 0.55 and 100% at 1", () => {
    const bars = chartBars(
      [
        { date: "2026-06-15", chapters: 10 },
        { date: "2026-06-10", chapters: 1 },
        { date: "2026-05-01", chapters: 50 },
      ],
      NOW,
    );
    expect(bars).toHaveLength(30);
    expect(bars[0].date).toBe("2026-05-17");
    expect(bars[29]).toMatchObject({ date: "2026-06-15", height: "100%", opacity: 1 });
    expect(bars[24]).toMatchObject({ date: "2026-06-10", height: "10%", opacity: 0.55 });
    expect(bars[28]).toMatchObject({ chapters: 0, height: "3px" });
  });

  it.each([
    ["2026-06-15", "Today"],
    ["2026-06-14", "Yesterday"],
    ["2026-06-10", "Wed, Jun 10"],
  ])("%s reads %s", (date, want) => expect(dayLabel(date, NOW, "en-US")).toBe(want));
});

describe("pictures", () => {
  it.each([
    ["", "", "cat"],
    ["", "a", MASCOTS[97 % 16].id],
    // 😀 is U+1F600: one code point, not two halves
    ["", "😀", MASCOTS[0x1f600 % 16].id],
    ["https://svc/api/profile/mascot/fox.svg?v=2", "x", "fox"],
    ["https://svc/api/profile/mascot/fox.svg#a", "x", "fox"],
  ])("%s for %s is the mascot %s", (url, name, want) => {
    expect(resolvePicture(url, name)).toEqual({ mascot: want });
  });

  it("draws other addresses as they are", () => {
    for (const url of ["https://svc/api/profile/mascot/tiger.svg", "https://svc/api/profile/mascot/fox.svgz", "https://cdn/p.jpg"])
      expect(resolvePicture(url, "x")).toEqual({ url });
  });

  it("hashes unsigned over 32 bits", () => {
    const name = "a very long reader name that overflows";
    let h = 0n;
    for (const ch of name) h = (h * 31n + BigInt(ch.codePointAt(0)!)) % 2n ** 32n;
    expect(defaultMascot(name)).toBe(MASCOTS[Number(h % 16n)].id);
  });

  it.each([
    [2000, 1500, 512, 512, 250, 0],
    [300, 200, 200, 200, 50, 0],
  ])("photo %i×%i → %i×%i", (w, h, ow, oh, sx, sy) => {
    expect(photoCrop(w, h)).toMatchObject({ w: ow, h: oh, sx, sy });
  });

  it.each([
    [600, 100, 300, 100, 300],
    [6000, 1000, 1500, 500, 3000],
    [900, 900, 900, 300, 900],
  ])("banner %i×%i → %i×%i", (w, h, ow, oh, sw) => {
    expect(bannerCrop(w, h)).toMatchObject({ w: ow, h: oh, sw });
  });
});

describe("accent and errors", () => {
  it("mixes toward the text colour in OKLCH", () => {
    expect(mixOklch("#ff0000", "#ff0000", 0.72)).toBe("#ff0000");
    expect(mixOklch("#000000", "#ffffff", 0)).toBe("#ffffff");
  });

  it.each([
    [new SyntaxError("Unexpected token < in JSON"), "The profile service didn't answer as expected. Try again in a moment."],
    [new Error("The string did not match the expected pattern."), "The profile service didn't answer as expected. Try again in a moment."],
    [new Error("Username taken"), "Username taken"],
  ])("%s", (err, text) => expect(profileErrorText(err)).toBe(text));
});
