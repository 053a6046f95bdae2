import { describe, expect, it } from "vitest";
import { buildActivity, clampText, coverPicture, volumeOf, type PresenceInputs } from "./logic";
import { DISCORD_DEFAULTS, type DiscordSettings } from "./settings";

const ORIGIN = "https://varnel.app";
const CLOCKS = { program: 1000, series: 2000, chapter: 3000 };
const TITLE = "Blue Harbor";
const base: PresenceInputs = {
  view: "reader",
  cur: { id: "blue-harbor", title: TITLE, catalogId: 77, coverImage: "https://img.example.org/blue.jpg" },
  reader: { chapter_index: 104, page_index: 33, chapter_label: "Chapter 105", total_pages: 52 },
  volume: 12,
  activeDownloads: 0,
  collectionsData: { collections: [{ id: "c1", name: "Secret", ids: ["77"] }] },
};
const long = "x".repeat(200);

type Case = [string, Partial<DiscordSettings>, Partial<PresenceInputs>, Record<string, unknown>];

describe("the activity built from what the user reads or does", () => {
  it.each<Case>([
    ["volume, chapter and page", {}, {}, { details: `Reading ${TITLE}`, state: "Vol. 12 · Chapter 105 · Page 34/52" }],
    ["a label holding the word Vol leaves the volume out", {}, { reader: { ...base.reader!, chapter_label: "Vol.12 Ch.105" } }, { state: "Vol.12 Ch.105 · Page 34/52" }],
    ["a label with Volume as a word", {}, { reader: { ...base.reader!, chapter_label: "Volume 3" } }, { state: "Volume 3 · Page 34/52" }],
    ["percent", { progressFormat: "percent" }, {}, { state: "Vol. 12 · Chapter 105 · 65%" }],
    ["progress off", { progress: false }, {}, { state: undefined }],
    [
      "the private collection hides the title and cover",
      { hideCollection: "c1" },
      {},
      { details: "Reading manga", assets: { large_image: "varnel", large_text: "Varnel" } },
    ],
    ["a series without a catalog id is never private", { hideCollection: "c1" }, { cur: { ...base.cur, catalogId: undefined } }, { details: `Reading ${TITLE}` }],
    ["the title off", { title: false }, {}, { details: "Reading manga", assets: { large_image: "varnel", large_text: "Varnel" } }],
    [
      "a 200-character title",
      {},
      { cur: { ...base.cur, title: long } },
      { assets: { large_image: "https://img.example.org/blue.jpg", large_text: "x".repeat(127) + "…", small_image: "varnel", small_text: "Varnel" } },
    ],
    ["a one-letter custom text is padded", { browsingText: "a" }, { view: "library" }, { details: "a\u2800", state: undefined, timestamps: { start: 1000 } }],
    ["the library", {}, { view: "library" }, { details: "Browsing the library", assets: { large_image: "varnel", large_text: "Varnel" } }],
    ["a series screen looks at its title", {}, { view: "series" }, { details: `Looking at ${TITLE}` }],
    ["a series screen of a private series", { hideCollection: "c1" }, { view: "series" }, { details: "Browsing the library" }],
    ["an unlisted view", {}, { view: "social" }, { details: "In Varnel" }],
    ["downloads running", {}, { view: "downloads", activeDownloads: 2 }, { details: "Managing downloads", state: "2 downloads in progress" }],
    ["one download", {}, { view: "downloads", activeDownloads: 1 }, { state: "1 download in progress" }],
    ["the chapter clock", { timer: "chapter" }, {}, { timestamps: { start: 3000 } }],
    ["the series clock", {}, {}, { timestamps: { start: 2000 } }],
    ["no clock", { timer: "off" }, {}, { timestamps: undefined }],
    ["type and member list", { activityType: "watching", statusShows: "details" }, {}, { type: 3, status_display_type: 2 }],
    ["listening shows state", { activityType: "listening", statusShows: "state" }, {}, { type: 2, status_display_type: 1 }],
    ["the button", {}, {}, { buttons: [{ label: "Get Varnel", url: ORIGIN }] }],
    ["no button", { button: false }, {}, { buttons: undefined }],
  ])("%s", (_name, settings, inputs, want) => {
    const a = buildActivity({ ...DISCORD_DEFAULTS, ...settings }, { ...base, ...inputs }, CLOCKS, null, true, ORIGIN) as unknown as Record<string, unknown>;
    for (const [k, v] of Object.entries(want)) expect(a[k], k).toEqual(v);
  });

  it.each<[string, Partial<DiscordSettings>, Partial<PresenceInputs>, string | undefined]>([
    ["reading", {}, {}, `Paused on ${TITLE}`],
    ["reading a private series", { hideCollection: "c1" }, {}, "Paused reading"],
    ["browsing", {}, { view: "library" }, undefined],
  ])("idle while %s", (_name, settings, inputs, state) => {
    const a = buildActivity({ ...DISCORD_DEFAULTS, ...settings }, { ...base, ...inputs }, CLOCKS, { since: 4242 }, true, ORIGIN)!;
    expect(a.details).toBe("Idle");
    expect(a.state).toBe(state);
    expect(a.timestamps).toEqual({ start: 4242 });
  });

  it.each<[string, Partial<DiscordSettings>, Partial<PresenceInputs>, boolean]>([
    ["presence off", { on: false }, {}, false],
    ["browsing off outside the reader", { browsing: false }, { view: "library" }, false],
    ["browsing off in the reader", { browsing: false }, {}, true],
  ])("%s", (_name, settings, inputs, shown) => {
    expect(buildActivity({ ...DISCORD_DEFAULTS, ...settings }, { ...base, ...inputs }, CLOCKS, null, true, ORIGIN) !== null).toBe(shown);
  });

  it("a hidden window shows nothing", () => {
    expect(buildActivity(DISCORD_DEFAULTS, base, CLOCKS, null, false, ORIGIN)).toBeNull();
  });
});

describe("text clamp", () => {
  it.each([
    ["  spaced  ", "spaced"],
    ["   ", undefined],
    ["a", "a\u2800"],
    ["x".repeat(128), "x".repeat(128)],
    ["x".repeat(129), "x".repeat(127) + "…"],
    // characters, not UTF-16 units
    ["🌊".repeat(130), "🌊".repeat(127) + "…"],
  ])("%j", (text, want) => expect(clampText(text)).toBe(want));
});

describe("cover picture", () => {
  const md = "https://uploads.mangadex.org/covers/abc/def.jpg";
  const anilist = "https://s4.anilist.co/file/anilistcdn/media/manga/cover/large/bx1.jpg";
  const square = (u: string) => `${ORIGIN}/api/covers/square?url=${encodeURIComponent(u)}`;
  it.each<[string, string | null, string | null]>([
    ["an https address", "https://img.example.org/a.jpg", "https://img.example.org/a.jpg"],
    ["a path on the web service", "/img/a.jpg", `${ORIGIN}/img/a.jpg`],
    ["a protocol-relative address", "//evil.example/a.jpg", null],
    ["plain http", "http://img.example.org/a.jpg", null],
    ["a file URL", "file:///etc/passwd", null],
    ["nothing", null, null],
    ["MangaDex through the square proxy", md, square(md)],
    ["AniList through the square proxy", anilist, square(anilist)],
    ["MangaDex behind the service's image proxy", `/api/covers/image?url=${encodeURIComponent(md)}`, square(md)],
    ["the image proxy without url", "/api/covers/image", `${ORIGIN}/api/covers/image`],
    ["too long", `https://img.example.org/${"a".repeat(240)}.jpg`, null],
    ["too long for the proxy falls back to the address", `https://uploads.mangadex.org/covers/${"a".repeat(180)}.jpg`, `https://uploads.mangadex.org/covers/${"a".repeat(180)}.jpg`],
  ])("%s", (_name, cover, want) => expect(coverPicture(cover, ORIGIN)).toBe(want));
});

describe("volume of a chapter", () => {
  it.each<[number, number[], number[], number | null]>([
    [5, [0, 4, 8], [1, 2, 3], 2],
    [8, [0, 4, 8], [1, 2, 3], 3],
    [0, [2, 4], [7, 8], 7],
    [3, [], [], null],
    [4, [0, 4], [], 2],
  ])("chapter %i", (c, starts, numbers, want) => expect(volumeOf(c, starts, numbers)).toBe(want));
});
