import { beforeEach, describe, expect, it, vi } from "vitest";
import { fetchNews, resetNewsScheduleForTesting, setNewsSource, startNewsSchedule } from "./feed";
import { hideNewsBanner, markNewsRead, newsFeed, newsKeys, normalizeItem, normalizeNews, readFeed, type NewsItem } from "./news";

beforeEach(() => {
  localStorage.clear();
  resetNewsScheduleForTesting();
});

const NOW = Date.parse("2026-12-27T12:00:00Z");
const item = (over: Record<string, unknown> = {}): NewsItem => normalizeItem({ id: "a", title: "Hello", ...over });
const shown = (it: NewsItem, signedIn = false) => newsFeed([it], [], [], NOW, signedIn).news.length === 1;

describe("news normalization", () => {
  it.each<[string, Record<string, unknown>, Partial<NewsItem>]>([
    ["an http link is dropped", { url: "http://varnel.app/x" }, { url: "" }],
    ["an HTTPS link in capitals is kept", { url: "HTTPS://varnel.app/x" }, { url: "HTTPS://varnel.app/x" }],
    ["texts are trimmed and cut", { title: `  ${"t".repeat(200)} `, cta: " Read more about it, please, now " }, { title: "t".repeat(140), cta: "Read more about it, please, no" }],
    ["a date falls back to starts", { starts: "2026-12-01" }, { date: "2026-12-01" }],
    ["banner only for exactly true, news false only for exactly false", { banner: "yes", news: 0 }, { banner: false, news: true }],
    ["unknown tone and audience become info and all", { tone: "loud", audience: "admins" }, { tone: "info", audience: "all" }],
    ["versions come from the snake-case fields", { min_version: "0.10", max_version: 7 }, { minVersion: "0.10", maxVersion: "" }],
  ])("%s", (_name, input, want) => expect(normalizeItem({ id: "a", title: "T", ...input })).toMatchObject(want));

  it("takes a list or an object's items, skips empty ids and titles, and keeps the first of repeated ids", () => {
    const list = [{ id: "x", title: "First" }, { id: "x", title: "Second" }, { id: " ", title: "No id" }, { id: "y", title: "" }, "junk"];
    expect(normalizeNews(list).map((i) => i.title)).toEqual(["First"]);
    expect(normalizeNews({ items: list }).map((i) => i.title)).toEqual(["First"]);
    expect(normalizeNews({ nope: 1 })).toEqual([]);
  });
});

describe("visible news", () => {
  const iso = (ms: number) => new Date(ms).toISOString();
  it.each<[string, Record<string, unknown>, boolean, boolean]>([
    ["ends now hides", { ends: iso(NOW) }, false, false],
    ["starts now shows", { starts: iso(NOW) }, false, true],
    ["starts later hides", { starts: iso(NOW + 1000) }, false, false],
    ["an unparseable date does not hide", { starts: "soon", ends: "never" }, false, true],
    ["minVersion 0.11 shows at 0.11.0", { min_version: "0.11" }, false, true],
    ["minVersion 0.11.1 hides", { min_version: "0.11.1" }, false, false],
    ["maxVersion 0.10.9 hides", { max_version: "0.10.9" }, false, false],
    ["maxVersion 0.11.0-beta shows", { max_version: "0.11.0-beta" }, false, true],
    ["signed-in audience, signed out", { audience: "signed-in" }, false, false],
    ["signed-in audience, signed in", { audience: "signed-in" }, true, true],
    ["signed-out audience, signed in", { audience: "signed-out" }, true, false],
  ])("%s", (_name, over, signedIn, want) => expect(shown(item(over), signedIn)).toBe(want));

  it("sorts newest first with undated items last, ties in cached order; counts unread and leaves hidden banners out", () => {
    const items = normalizeNews([
      { id: "old", title: "Old", date: "2026-01-01" },
      { id: "none", title: "Undated" },
      { id: "new", title: "New", date: "2026-12-01", banner: true },
      { id: "tie", title: "Tie", date: "2026-12-01", banner: true, news: false },
    ]);
    const feed = newsFeed(items, ["old"], ["tie"], NOW, false);
    expect(feed.news.map((i) => [i.id, i.unread])).toEqual([["new", true], ["old", false], ["none", true]]);
    expect(feed.banners.map((i) => i.id)).toEqual(["new"]);
    expect(feed.unread).toBe(2);
  });
});

describe("news storage", () => {
  it("read marks and hidden banners keep the last 300 ids and fire varnel:news only on a change", () => {
    let events = 0;
    const h = () => events++;
    window.addEventListener("varnel:news", h);
    markNewsRead(Array.from({ length: 305 }, (_, i) => `n${i}`));
    expect(newsKeys.read.get()).toHaveLength(300);
    expect(newsKeys.read.get()[0]).toBe("n5");
    markNewsRead(["n300"]);
    expect(events).toBe(1);
    hideNewsBanner("b");
    hideNewsBanner("b");
    expect(newsKeys.hidden.get()).toEqual(["b"]);
    window.removeEventListener("varnel:news", h);
  });

  it("a fetch stores the normalized answer; a failed one keeps the cache", async () => {
    setNewsSource(async () => ({ items: [{ id: "a", title: "Hi", min_version: "0.1" }] }));
    await fetchNews();
    expect(readFeed(false).news.map((i) => i.id)).toEqual(["a"]);
    setNewsSource(async () => {
      throw new Error("offline");
    });
    await fetchNews();
    expect(readFeed(false).news.map((i) => [i.id, i.minVersion])).toEqual([["a", "0.1"]]);
  });
});

describe("news schedule", () => {
  it("fetches at start, every 30 minutes, and on focus only when the last fetch is over 5 minutes old", async () => {
    vi.useFakeTimers();
    try {
      vi.setSystemTime(NOW);
      let asked = 0;
      const stop = startNewsSchedule();
      // no source yet: nothing asked, and the first source is asked at once
      setNewsSource(async () => (asked++, []));
      expect(asked).toBe(1);
      vi.advanceTimersByTime(4 * 60_000);
      window.dispatchEvent(new Event("focus"));
      expect(asked).toBe(1);
      vi.advanceTimersByTime(2 * 60_000);
      window.dispatchEvent(new Event("focus"));
      expect(asked).toBe(2);
      vi.advanceTimersByTime(30 * 60_000);
      expect(asked).toBe(3);
      stop();
    } finally {
      vi.useRealTimers();
    }
  });
});
