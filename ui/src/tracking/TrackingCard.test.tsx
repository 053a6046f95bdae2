import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { byText, click, mount, typeInto } from "../testing";
import { RequestPacer } from "./contract";
import { provideTrackingStore } from "./instance";
import { MangaBakaClient } from "./mangabaka";
import { TrackingStore } from "./store";
import { fakeFetch, json } from "./testing";
import { progressText, SeriesPills } from "./SeriesPills";
import { keepsText, relativeTime, TrackingNote } from "./TrackingCard";

const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));

afterEach(() => provideTrackingStore(null));

describe("tracking card and manager", () => {
  it("connects MangaBaka by token from the card and lists it on the note", async () => {
    localStorage.clear();
    const secrets = new Map<string, string>();
    const { fetcher } = fakeFetch((r) =>
      r.headers["x-api-key"] === "good" ? json({ data: { id: 3, nickname: "Baka", preferred_username: "baka" } }) : r.url.includes("/my/library?") ? json({ data: [], pagination: {} }) : json({}, 401),
    );
    const store = new TrackingStore({
      clients: (host) => [new MangaBakaClient(host("mangabaka"), { api: "http://127.0.0.1:9", site: "http://127.0.0.1:10", fetcher, pacer: new RequestPacer(0) })],
      readSecret: async (n) => secrets.get(n) ?? null,
      keepSecret: async (n, v) => void secrets.set(n, v),
      forgetSecret: async (n) => void secrets.delete(n),
      readCounts: () => ({}),
    });
    provideTrackingStore(store);
    const m = mount(<TrackingNote />);
    expect(m.container.textContent).toContain("Track your reading on AniList, MyAnimeList and 4 more sites.");
    click(byText(m.container, "Connect a tracker…", "button"));
    const dialog = document.querySelector<HTMLElement>('[role="dialog"]')!;
    expect(dialog.getAttribute("aria-label")).toBe("Connect a tracker");
    expect(dialog.textContent).toContain("6 sites you can track your reading with");
    click(dialog.querySelector('[aria-label="MangaBaka: Not connected"]')!);
    const input = dialog.querySelector<HTMLInputElement>('input[aria-label="Access token"]')!;
    typeInto(input, "bad");
    click(byText(dialog, "Connect MangaBaka", "button"));
    await settle();
    expect(dialog.textContent).toContain("MangaBaka didn't take that token. Check it and try again.");
    typeInto(input, "good");
    click(byText(dialog, "Connect MangaBaka", "button"));
    await settle();
    await settle();
    expect(dialog.textContent).toContain("1 of 6 sites connected");
    expect(dialog.textContent).toContain("Send my progress as I read");
    expect(JSON.parse(secrets.get("varnel.mangabaka.auth")!)).toMatchObject({ token: "good", user: { name: "Baka" } });
    expect(JSON.stringify(localStorage)).not.toContain("good");
    click(byText(dialog, "×", "button"));
    expect(m.container.textContent).toContain("Baka");
    expect(byText(m.container, "Manage…", "button")).toBeTruthy();
    m.unmount();
  });

  it("a view mounted before the store was rebuilt follows the new one", async () => {
    const make = (name: string) => {
      const st = new TrackingStore({
        clients: (host) => [new MangaBakaClient(host("mangabaka"), { api: "http://127.0.0.1:9", site: "http://127.0.0.1:10" })],
        readSecret: async (n) => (name && n === "varnel.mangabaka.auth" ? JSON.stringify({ token: "x", expiresAt: null, user: { id: 1, name, avatar: "", url: "" } }) : null),
        readCounts: () => ({}),
      });
      return st;
    };
    provideTrackingStore(make(""));
    const m = mount(<TrackingNote />);
    expect(m.container.textContent).toContain("Connect a tracker…");
    const next = make("Later");
    await next.loadAuth();
    act(() => provideTrackingStore(next));
    expect(m.container.textContent).toContain("Later");
    m.unmount();
  });

  it.each([
    [0, "just now"],
    [59_000, "just now"],
    [90_000, "2 min ago"],
    [3 * 3600_000, "3 h ago"],
    [50 * 3600_000, "2 d ago"],
    [-5000, "just now"],
  ])("%i ms ago reads %s", (ago, text) => {
    expect(relativeTime(1_000_000_000 - ago, 1_000_000_000)).toBe(text);
  });

  it("says what a site keeps", () => {
    const c = new MangaBakaClient({} as never, { api: "http://127.0.0.1:9", site: "http://127.0.0.1:10" });
    expect(keepsText(c)).toBe("chapters, volumes, status, score (0.5–10), start and finish dates");
  });
});

describe("series pills", () => {
  it("show each active site's progress and move with a send", async () => {
    localStorage.clear();
    const secrets = new Map([["varnel.mangabaka.auth", JSON.stringify({ token: "good", expiresAt: null, user: { id: 3, name: "Baka", avatar: "", url: "" } })]]);
    const counts: Record<string, number> = { "t:series-one": 0 };
    const { fetcher } = fakeFetch((r) =>
      r.url.includes("/series/search") ? json({ data: [{ id: 21, title: "Series One" }] }) : r.url.endsWith("/series/21") ? json({ data: { id: 21, title: "Series One" } }) : r.url.includes("/my/library/21") && r.method === "GET" ? json({}, 404) : json({ data: { state: "reading", progress_chapter: counts["t:series-one"] } }),
    );
    const store = new TrackingStore({
      clients: (host) => [new MangaBakaClient(host("mangabaka"), { api: "http://127.0.0.1:9", site: "http://127.0.0.1:10", fetcher, pacer: new RequestPacer(0) })],
      readSecret: async (n) => secrets.get(n) ?? null,
      readCounts: () => ({ ...counts }),
    });
    await store.loadAuth();
    const series = { title: "Series One", path: "/lib/Series One", chapters: 10 };
    store.setTrackedLibrary([series]);
    provideTrackingStore(store);
    const m = mount(<SeriesPills series={series} />);
    const label = () => [...(m.container.querySelector("a")?.childNodes ?? [])].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join("");
    await settle();
    expect(label()).toBe("MangaBaka ↗");
    for (const read of [1, 2]) {
      counts["t:series-one"] = read;
      store.queueSeries("mangabaka", ["t:series-one"]);
      await act(() => store.runSendQueue("mangabaka"));
      expect(label()).toBe(`MangaBaka · ch. ${read} ↗`);
    }
    expect(m.container.querySelector("a")?.title).toBe("Open Series One on MangaBaka");
    m.unmount();
  });

  it.each([
    [5, 0, "ch. 5"],
    [5, 2, "ch. 5 · vol. 2"],
    [0, 2, "vol. 2"],
    [0, 0, ""],
  ])("progress %i/%i reads %j", (p, v, text) => {
    expect(progressText(p, v)).toBe(text);
  });
});
