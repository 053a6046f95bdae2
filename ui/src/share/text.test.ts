import { describe, expect, it } from "vitest";
import {
  autoOffMessage,
  byteSize,
  countPhrase,
  itemNumber,
  itemsBySeries,
  itemsPhrase,
  markedNumber,
  normalizeTitle,
  radarPlace,
  rowWindow,
  seriesPhrase,
  sortSeries,
} from "./text";

const v = (series = "A") => ({ kind: "volume", series });
const c = (series = "A") => ({ kind: "chapter", series });

describe("phrases", () => {
  it.each([
    [[v()], "1 volume"],
    [[v(), v()], "2 volumes"],
    [[c()], "1 chapter"],
    [[v(), c(), c()], "1 volume and 2 chapters"],
    [[], "0 items"],
  ])("items phrase %#", (items, want) => expect(itemsPhrase(items)).toBe(want));

  it("counts with a given plural", () => {
    expect(countPhrase(1, "ch", "ch")).toBe("1 ch");
    expect(countPhrase(4, "ch", "ch")).toBe("4 ch");
    expect(countPhrase(0, "device")).toBe("0 devices");
  });

  it.each([
    [["A"], "A"],
    [["A", "B", "A"], "A, B"],
    [["A", "B", "C", "D"], "A, B +2"],
  ])("series phrase %#", (names, want) => expect(seriesPhrase(names.map((s) => ({ series: s })))).toBe(want));

  it.each([
    [0, ""],
    [-5, ""],
    [512, "1 KB"],
    [1023 * 1024, "1023 KB"],
    [1.5 * 1024 ** 2, "1.5 MB"],
    [3.25 * 1024 ** 3, "3.3 GB"],
  ])("byte size of %d", (n, want) => expect(byteSize(n)).toBe(want));

  it.each([
    [15, "Share turned off after 15 minutes without use."],
    [30, "Share turned off after 30 minutes without use."],
    [60, "Share turned off after 1 hour without use."],
    [120, "Share turned off after 2 hours without use."],
  ])("auto-off message for %d minutes", (m, want) => expect(autoOffMessage(m)).toBe(want));
});

describe("device picture", () => {
  const near = (p: { x: number; y: number }, x: number, y: number) => {
    expect(p.x).toBeCloseTo(x, 5);
    expect(p.y).toBeCloseTo(y, 5);
  };
  const at = (r: number, deg: number) => [50 + r * Math.cos((deg * Math.PI) / 180), 50 + r * Math.sin((deg * Math.PI) / 180)] as const;

  it("puts up to six peers on one ring from -55°", () => {
    near(radarPlace(0, 1), ...at(40, -55));
    near(radarPlace(2, 6), ...at(40, 65));
    near(radarPlace(5, 6), ...at(40, 245));
  });

  it("splits more than six peers over two rings", () => {
    // n = 7: four places per ring
    near(radarPlace(0, 7), ...at(40, -55));
    near(radarPlace(1, 7), ...at(27, -55 + 45));
    near(radarPlace(2, 7), ...at(40, 35));
    near(radarPlace(5, 7), ...at(27, -55 + 180 + 45));
  });
});

describe("number reading", () => {
  it.each([
    ["Vol 03.cbz", "volume", 3],
    ["Blue Harbor v.12", "volume", 12],
    ["Volume 2.5", "volume", 2.5],
    ["Series 2 Vol 4 Ch 30", "volume", 4],
    ["Series 2 Vol 4 Ch 30", "chapter", 30],
    ["Chapter 007", "chapter", 7],
    ["c12", "chapter", 12],
    ["Book 9 part 2", "volume", 2],
    ["Extras", "volume", null],
  ])("%s as %s", (text, kind, want) => expect(itemNumber(text, kind as "volume" | "chapter")).toBe(want));

  it("reads only marked numbers for wanted items", () => {
    expect(markedNumber("Book 9", "volume")).toBeNull();
    expect(markedNumber("VOL. 05", "volume")).toBe(5);
  });

  it("normalizes titles", () => {
    expect(normalizeTitle("Café  Déjà-Vu! Ⅱ")).toBe("cafedejavuii");
  });
});

describe("series orders", () => {
  const list = [
    { title: "Vol 10 Tales", path: "/a", vols: 2, chapters: 5, mtime: 3 },
    { title: "vol 9 tales", path: "/b", vols: 9, volumesEstimated: true, chapters: 50, mtime: 1 },
    { title: "Éclair", path: "/c", vols: 4, chapters: 1, mtime: 2 },
    { title: "eclair", path: "/d", vols: 4, chapters: 1, mtime: 2 },
    { title: "No path", vols: 99 },
  ];
  const sizes = new Map([
    ["/a", 10],
    ["/c", 30],
  ]);
  const titles = (key: "name" | "volumes" | "size" | "recent", rev: boolean) => sortSeries(list, key, rev, sizes, "en").map((s) => s.path);

  it.each([
    ["name", false, ["/c", "/d", "/b", "/a"]],
    ["name", true, ["/a", "/b", "/c", "/d"]],
    ["volumes", false, ["/c", "/d", "/a", "/b"]],
    ["volumes", true, ["/b", "/a", "/c", "/d"]],
    ["size", false, ["/c", "/a", "/d", "/b"]],
    ["size", true, ["/a", "/c", "/d", "/b"]],
    ["recent", false, ["/a", "/c", "/d", "/b"]],
    ["recent", true, ["/b", "/c", "/d", "/a"]],
  ] as const)("%s reversed=%s", (key, rev, want) => expect(titles(key, rev)).toEqual(want));
});

describe("selected items by series", () => {
  it("files each item under every listed series it lies in, by path only", () => {
    const series = new Set(["/lib/Blue", "/lib/Blue/Extras", "C:\\Manga\\Night"]);
    const items = [
      { path: "/lib/Blue/volumes cbz/Vol 1.cbz" },
      { path: "/lib/Blue/Extras/Ch 1.cbz" },
      { path: "/lib/Blue" },
      { path: "/lib/Bluest/Vol 1.cbz" },
      { path: "C:\\Manga\\Night\\Vol 2.cbz" },
    ];
    const got = itemsBySeries(items, series);
    expect(Object.fromEntries([...got].map(([k, v]) => [k, v.map((i) => i.path)]))).toEqual({
      "/lib/Blue": ["/lib/Blue/volumes cbz/Vol 1.cbz", "/lib/Blue/Extras/Ch 1.cbz", "/lib/Blue"],
      "/lib/Blue/Extras": ["/lib/Blue/Extras/Ch 1.cbz"],
      "C:\\Manga\\Night": ["C:\\Manga\\Night\\Vol 2.cbz"],
    });
  });
});

describe("row window", () => {
  const base = { viewport: 300, rows: 300, height: 50, open: -1, extra: 0, overscan: 2 };
  it.each([
    ["the top", { top: 0 }, { first: 0, last: 9, before: 0, after: 291 * 50 }],
    ["scrolled into the list", { top: 1000 }, { first: 18, last: 29, before: 900, after: 271 * 50 }],
    ["above the list", { top: -400 }, { first: 0, last: 3, before: 0, after: 297 * 50 }],
    ["the end", { top: 14900 }, { first: 296, last: 300, before: 296 * 50, after: 0 }],
    ["past the end", { top: 99999 }, { first: 300, last: 300, before: 15000, after: 0 }],
    ["an open row above, 500 taller", { top: 1500, open: 3, extra: 500 }, { first: 18, last: 29, before: 900 + 500, after: 271 * 50 }],
    ["inside the open row", { top: 400, open: 5, extra: 1000 }, { first: 3, last: 8, before: 150, after: 292 * 50 }],
    ["an open row below", { top: 0, open: 100, extra: 500 }, { first: 0, last: 9, before: 0, after: 291 * 50 + 500 }],
    ["an open row not listed", { top: 0, open: 400, extra: 500 }, { first: 0, last: 9, before: 0, after: 291 * 50 }],
    ["no rows", { top: 0, rows: 0 }, { first: 0, last: 0, before: 0, after: 0 }],
  ])("%s", (_, over, want) => expect(rowWindow({ ...base, ...over })).toEqual(want));
});
