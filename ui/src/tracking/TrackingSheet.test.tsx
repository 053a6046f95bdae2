import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { byText, click, mount, typeInto } from "../testing";
import { RequestPacer, type SiteId, type TrackerClient, type TrackerEntry, type TrackerHost, type TrackerMedia } from "./contract";
import { provideTrackingStore } from "./instance";
import { TrackingStore } from "./store";
import { dateOfField, nearestOption, scoreLabel, scoreOptions, statusPatch, stepperValue, trackingMenuLine, TrackingSheet } from "./TrackingSheet";

const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));
const DAY = { year: 2026, month: 12, day: 27 };

const media = (id: number, extra: Partial<TrackerMedia> = {}): TrackerMedia => ({
  id,
  title: `Series ${id}`,
  subtitle: "",
  titles: [`Series ${id}`],
  cover: "",
  coverLarge: "",
  status: "finished",
  chapters: 100,
  volumes: 0,
  format: "manga",
  novel: false,
  year: 2020,
  adult: false,
  url: `https://site.example/${id}`,
  ...extra,
});

const entry = (extra: Partial<TrackerEntry> = {}): TrackerEntry => ({ status: "reading", progress: 40, volumes: 0, score: 73, startedAt: null, completedAt: null, ...extra });

function fakeClient(id: SiteId, name: string, configured: boolean, _host: TrackerHost) {
  const held = new Map<number, TrackerEntry | null>([[7, entry()]]);
  return {
    id,
    name,
    site: `${id}.example`,
    scoreStep: 5,
    customLists: false,
    fields: { volumes: false, dates: true },
    login: "token" as const,
    configured,
    pacer: new RequestPacer(0),
    handleUrl: () => false,
    me: vi.fn(async () => ({ id: 1, name: "me", avatar: "", url: "" })),
    idFromHints: vi.fn(async () => null),
    search: vi.fn(async () => [media(7), media(8, { title: "Series Eight", subtitle: "Hachi", chapters: 0, volumes: 3 })]),
    getMedia: vi.fn(async () => null),
    getEntry: vi.fn(async (i: number) => ({ media: media(i), entry: held.get(i) ?? null })),
    getEntries: vi.fn(async () => new Map()),
    save: vi.fn(async (i: number, patch: Partial<TrackerEntry>, e: TrackerEntry | null) => {
      const next = { ...(e ?? entry({ progress: 0, score: 0 })), ...patch };
      held.set(i, next);
      return next;
    }),
    remove: vi.fn(async () => undefined),
    fetchList: vi.fn(async () => []),
    connectWithToken: vi.fn(async (token: string) => ({ token, expiresAt: null })),
  } satisfies TrackerClient;
}

const signed = (name: string) => JSON.stringify({ token: "t", expiresAt: null, user: { id: 1, name, avatar: "", url: "" } });

async function setup(connected: SiteId[]) {
  const made: Record<string, ReturnType<typeof fakeClient>> = {};
  const secrets = new Map(connected.map((s) => [`varnel.${s}.auth`, signed(s)]));
  const store = new TrackingStore({
    clients: (host) => [
      (made.anilist = fakeClient("anilist", "AniList", true, host("anilist"))),
      (made.mal = fakeClient("mal", "MyAnimeList", false, host("mal"))),
      (made.kitsu = fakeClient("kitsu", "Kitsu", true, host("kitsu"))),
    ],
    readSecret: async (n) => secrets.get(n) ?? null,
    keepSecret: async () => undefined,
    forgetSecret: async () => undefined,
    readCounts: () => ({}),
    openExternal: vi.fn(),
  });
  await store.loadAuth();
  const series = { title: "Series Seven", path: "/lib/Series Seven", chapters: 40 };
  store.setTrackedLibrary([series]);
  provideTrackingStore(store);
  return { store, made, series };
}

afterEach(() => provideTrackingStore(null));
beforeEach(() => localStorage.clear());

describe("sheet values", () => {
  it.each([
    [{ id: "mangabaka", scoreStep: 5 }, 10, 11],
    [{ id: "mangabaka", scoreStep: 5 }, 1, 21],
    [{ id: "anilist", scoreStep: 5 }, 20, 21],
    [{ id: "mal", scoreStep: 10 }, undefined, 11],
  ] as const)("score options of %j with rating steps %j: %i", (client, steps, count) => {
    expect(scoreOptions(client, { id: 1, name: "", avatar: "", url: "", ratingSteps: steps })).toHaveLength(count);
  });

  it.each([
    [73, 75, "7.5 / 10"],
    [72, 70, "7 / 10"],
    [0, 0, "No score"],
    [85, 85, "8.5 / 10"],
  ])("score %i shows as option %i (%s) on a step of 5", (score, option, label) => {
    const o = nearestOption(scoreOptions({ id: "anilist", scoreStep: 5 }), score);
    expect([o, scoreLabel(o)]).toEqual([option, label]);
  });

  it.each([
    ["12", 100, 12],
    ["101", 100, 100],
    ["-1", 100, 0],
    ["", 100, 0],
    ["123456", 0, 99999],
  ])("the stepper commits %j with maximum %i as %i", (text, max, value) => {
    expect(stepperValue(text, max)).toBe(value);
  });

  it("completing 40 of 100 fills progress and both dates; a start date already set stays", () => {
    expect(statusPatch("completed", entry(), media(7), { volumes: false }, DAY)).toEqual({ status: "completed", completedAt: DAY, progress: 100, startedAt: DAY });
    expect(statusPatch("completed", entry({ startedAt: { year: 2024, month: 1, day: 2 }, volumes: 1 }), media(7, { volumes: 5 }), { volumes: true }, DAY)).toEqual({ status: "completed", completedAt: DAY, progress: 100, volumes: 5 });
    expect(statusPatch("paused", entry(), media(7), { volumes: false }, DAY)).toEqual({ status: "paused" });
    expect([dateOfField("2026-03-04"), dateOfField(""), dateOfField("2026-3-4")]).toEqual([{ year: 2026, month: 3, day: 4 }, null, null]);
  });
});

describe("tracking sheet", () => {
  it("with no active site names the configured ones and offers Plugins; the menu line says so", async () => {
    const { store, series } = await setup([]);
    expect(trackingMenuLine(store)).toBe("Sync with a tracking site");
    const onPlugins = vi.fn();
    const onClose = vi.fn();
    const m = mount(<TrackingSheet series={series} onClose={onClose} onPlugins={onPlugins} />);
    expect(m.container.textContent).toContain("Connect a tracker (AniList, Kitsu) to track this series:");
    click(byText(m.container, "Connect a tracker in Plugins", "button"));
    expect([onClose.mock.calls.length, onPlugins.mock.calls.length]).toEqual([1, 1]);
    m.unmount();
  });

  it("loads the linked entry, completes it, keeps the stepper inside its range and stops tracking", async () => {
    const { store, made, series } = await setup(["anilist", "kitsu"]);
    expect(trackingMenuLine(store)).toBe("Your AniList, Kitsu entries");
    store.pickMatch("anilist", series, media(7));
    const m = mount(<TrackingSheet series={series} onClose={() => {}} />);
    await settle();
    const tabs = [...m.container.querySelectorAll('[role="tablist"][aria-label="Trackers"] [role="tab"]')].map((t) => [t.querySelector("[data-site]")?.getAttribute("data-site"), t.getAttribute("aria-selected")]);
    expect(tabs).toEqual([
      ["anilist", "true"],
      ["kitsu", "false"],
    ]);
    expect(m.container.textContent).toContain("Series 7 ↗");
    expect(m.container.textContent).toContain("Finished · 100 ch.");
    expect([...m.container.querySelectorAll("select")].map((s) => s.value)).toEqual(["reading", "75"]);

    const status = m.container.querySelector("select")!;
    act(() => {
      status.value = "completed";
      status.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await settle();
    const patch = made.anilist.save.mock.calls[0][1];
    expect(patch).toMatchObject({ status: "completed", progress: 100 });
    expect(patch.completedAt).toEqual(patch.startedAt);
    expect(m.container.textContent).toContain("Saved to AniList");
    expect(store.seriesTracking("anilist", series).sent).toMatchObject({ id: 7, progress: 100, status: "completed" });

    // At the maximum "+" stays there and saves nothing; "12a" keeps 12.
    click(m.container.querySelector('[aria-label="One chapter more"]')!);
    expect(made.anilist.save).toHaveBeenCalledTimes(1);
    const field = m.container.querySelector<HTMLInputElement>("#tracking-chapter")!;
    typeInto(field, "12a");
    expect(field.value).toBe("12");
    act(() => field.dispatchEvent(new FocusEvent("focusout", { bubbles: true })));
    await settle();
    expect(made.anilist.save.mock.calls[1][1]).toEqual({ progress: 12 });

    // A refused save keeps the entry as it was and says why.
    made.anilist.save.mockRejectedValueOnce(new Error(""));
    typeInto(field, "30");
    act(() => field.dispatchEvent(new FocusEvent("focusout", { bubbles: true })));
    await settle();
    expect(m.container.textContent).toContain("AniList didn't save that.");
    expect(m.container.querySelector<HTMLInputElement>("#tracking-chapter")!.value).toBe("12");
    made.anilist.save.mockClear();

    // Dates are year-month-day texts; an emptied one clears the date.
    const dateField = (name: string) => [...m.container.querySelectorAll("label")].find((l) => l.textContent?.startsWith(name))!.querySelector("input")!;
    expect(dateField("Started").value).toMatch(/^\d{4}-\d{2}-\d{2}$/);
    typeInto(dateField("Started"), "2024-03-04");
    act(() => dateField("Started").dispatchEvent(new FocusEvent("focusout", { bubbles: true })));
    await settle();
    typeInto(dateField("Finished"), "");
    act(() => dateField("Finished").dispatchEvent(new FocusEvent("focusout", { bubbles: true })));
    await settle();
    expect(made.anilist.save.mock.calls.map((c) => c[1])).toEqual([{ startedAt: { year: 2024, month: 3, day: 4 } }, { completedAt: null }]);

    click(byText(m.container, "Stop tracking", "button"));
    await settle();
    expect(store.seriesTracking("anilist", series).link?.how).toBe("off");
    expect(m.container.textContent).toContain("You stopped tracking this series on AniList");
    expect(made.anilist.remove).not.toHaveBeenCalled();
    m.unmount();
  });

  it("the match dialog searches, marks the current entry and stores the chosen one as manual", async () => {
    const { store, made, series } = await setup(["anilist"]);
    store.pickMatch("anilist", series, media(7));
    const m = mount(<TrackingSheet series={series} onClose={() => {}} />);
    await settle();
    click(byText(m.container, "Wrong series? Change…", "button"));
    await settle();
    const dialog = document.querySelector<HTMLElement>('[aria-label="Change AniList match"]')!;
    expect(made.anilist.search).toHaveBeenCalledWith("Series Seven", { adult: true });
    const rows = [...dialog.querySelectorAll(".tracking-results button")].map((b) => b.textContent);
    expect(rows).toEqual(["Series 7manga · 2020 · 100 ch.Current", "Series EightHachimanga · 2020 · 3 vol.Use"]);
    made.anilist.search.mockResolvedValueOnce([]);
    typeInto(dialog.querySelector<HTMLInputElement>('input[aria-label="Search AniList"]')!, "nothing");
    act(() => dialog.querySelector("form")!.requestSubmit());
    await settle();
    expect(dialog.textContent).toContain("Nothing on AniList by that name. Try the Japanese or romaji title.");
    act(() => dialog.querySelector("form")!.requestSubmit());
    await settle();
    click(byText(dialog, "Series EightHachimanga · 2020 · 3 vol.Use", "button"));
    await settle();
    expect(store.seriesTracking("anilist", series)).toMatchObject({ link: { id: 8, how: "manual" }, queued: true });
    expect(document.querySelector('[aria-label="Change AniList match"]')).toBeNull();
    expect(made.anilist.getEntry).toHaveBeenLastCalledWith(8);
    m.unmount();
  });
});
