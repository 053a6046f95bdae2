import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { byText, click, mount, press, typeInto } from "../testing";
import { RequestPacer, TrackerError, type SiteId, type TrackerHost } from "./contract";
import { KitsuClient } from "./kitsu";
import { MalClient } from "./mal";
import { TrackingStore } from "./store";
import { provideTrackingStore } from "./instance";
import { SyncDialog } from "./SyncDialog";
import { TrackerManager } from "./TrackingCard";
import { siteEntry, siteItem, siteMedia, siteStore } from "./testing";

const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));
const boxes = (root: ParentNode) => [...root.querySelectorAll<HTMLInputElement>('input[type="checkbox"]')].map((b) => [b.getAttribute("aria-label"), b.checked]);

beforeEach(() => localStorage.clear());
afterEach(() => provideTrackingStore(null));

describe("send dialog", () => {
  it("ticks forward rows and counted new rows, sends them and cannot be closed while sending", async () => {
    const { store, site, client } = await setup();
    provideTrackingStore(store);
    let release!: () => void;
    client.save.mockImplementationOnce(async (_id, patch) => {
      await new Promise<void>((r) => (release = r));
      return { ...siteEntry(0), ...patch };
    });
    const onClose = vi.fn();
    const m = mount(<SyncDialog site="anilist" mode="push" onClose={onClose} />);
    await settle();
    const d = m.container;
    expect(d.querySelector(".tracking-summary")?.textContent).toBe("1 move forward1 new on your list1 up to date");
    expect(d.textContent).toContain("≈ guessed: these series have no chapter numbers in their file names");
    // The forward row is ticked; the new row, counted from files, is not.
    expect(boxes(d)).toEqual([
      ["Series 1: ch. 3 to ch. 7, Paused to Reading", true],
      ["Series 2: add as Reading, ch. 4", false],
    ]);
    expect(d.textContent).toContain("On AniList as “Other Title”");
    expect(byText(d, "Send 1 change", "button")).toBeTruthy();
    click(byText(d, "Tick all", "button"));
    click(byText(d, "Send 2 changes", "button"));
    await settle();
    expect(d.textContent).toContain("Sending to AniList…");
    // Neither the backdrop nor a close button closes it now.
    click(d.querySelector(".tracking-backdrop")!);
    expect(d.querySelector('[aria-label="Close"]')).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    release();
    await settle();
    expect(d.textContent).toContain("2 series updated on AniList");
    expect(d.textContent).toContain("Your list on anilist.example now matches your library.");
    expect(site.entries.get(2)).toMatchObject({ progress: 4, status: "reading" });
    click(byText(d, "Done", "button"));
    expect(onClose).toHaveBeenCalledTimes(1);
    m.unmount();

    async function setup() {
      const s = await siteStore([
        { title: "Series 1", chapters: 10, read: 7 },
        { title: "Series 2", chapters: 10, read: 4 },
        { title: "Series 3", chapters: 10, read: 2 },
      ]);
      s.site.media.set(1, siteMedia(1, { titles: ["Series 1"], title: "Other Title" }));
      s.site.media.set(2, siteMedia(2));
      s.site.media.set(3, siteMedia(3));
      s.site.entries.set(1, siteEntry(3, { status: "paused" }));
      s.site.entries.set(3, siteEntry(5));
      // Series 1 is found by its other title.
      s.client.search.mockImplementation(async (q: string) => [...s.site.media.values()].filter((x) => x.titles.includes(q)));
      return s;
    }
  });

  it("shows the stop of a send that met a 429 and a failed comparison", async () => {
    const { store, site, client } = await siteStore([1, 2].map((i) => ({ title: `Series ${i}`, path: "", chapters: 10, read: 3, volumeArchives: true, volumePlan: [{ n: 3, chapters: [7] }] })));
    for (const i of [1, 2]) site.media.set(i, siteMedia(i));
    for (const i of [1, 2]) site.entries.set(i, siteEntry(1));
    provideTrackingStore(store);
    client.save.mockRejectedValueOnce(new TrackerError("AniList is busy. Varnel will try again in a minute.", 429));
    const m = mount(<SyncDialog site="anilist" mode="push" onClose={() => {}} />);
    await settle();
    click(byText(m.container, "Send 2 changes", "button"));
    await settle();
    expect(m.container.textContent).toContain("0 of 2 sent");
    expect(m.container.textContent).toContain("AniList is busy. Varnel will try again in a minute. Send again to try the rest.");
    m.unmount();

    client.getEntries.mockRejectedValueOnce(new Error(""));
    const again = mount(<SyncDialog site="anilist" mode="push" onClose={() => {}} />);
    await settle();
    expect(again.container.textContent).toContain("Couldn't reach AniList");
    expect(again.container.textContent).toContain("AniList didn't answer.");
    again.unmount();
  });
});

describe("import dialog", () => {
  it("fetches the list afresh, leaves replacing statuses unticked and applies the rest", async () => {
    const { store, site, client } = await siteStore([{ title: "Series 1", chapters: 20 }]);
    store.setCatalogEntries([
      { id: 10, title: "Series 1" },
      { id: 20, title: "Series 2" },
    ]);
    const apply = vi.fn();
    store.setCollectionsAdapter({ data: () => ({ status: { "20": "dropped" }, collections: [] }), apply });
    site.list = [siteItem(1, { progress: 6, status: "completed", lists: ["Best"] }), siteItem(2, { status: "reading" }), siteItem(3, { title: "Elsewhere" })];
    provideTrackingStore(store);
    const m = mount(<SyncDialog site="anilist" mode="pull" onClose={() => {}} />);
    await settle();
    const d = m.container;
    expect(client.fetchList).toHaveBeenCalledTimes(1);
    expect(d.querySelector(".tracking-summary")?.textContent).toBe("1 further on AniList2 reading statuses1 custom list3 on your AniList");
    expect(boxes(d)).toEqual([
      ["Series 1: mark 6 of 20 read here, from 0", false],
      ["Series 1: Completed", true],
      ["Series 2: Dropped to Reading", false],
      ["Best: +1 series", true],
    ]);
    expect(d.textContent).toContain("1 series on your list aren't in Varnel's catalog, so they get no status here.");
    click(d.querySelectorAll<HTMLInputElement>('input[type="checkbox"]')[0]);
    click(byText(d, "Apply 3 changes", "button"));
    await settle();
    expect(d.textContent).toContain("Imported from AniList");
    expect(d.textContent).toContain("1 series moved forward in your library · 1 reading status set in Collections · 1 collection filled.");
    expect(apply).toHaveBeenCalledWith({ "10": "completed" }, [{ name: "Best", ids: ["10"] }]);
    expect(client.save).not.toHaveBeenCalled();
    m.unmount();
  });

  it("says when there is nothing to import", async () => {
    const { store } = await siteStore([]);
    provideTrackingStore(store);
    const m = mount(<SyncDialog site="anilist" mode="pull" onClose={() => {}} />);
    await settle();
    expect(m.container.textContent).toContain("Nothing new to import");
    expect(m.container.textContent).toContain("Varnel already has everything from your AniList list.");
    expect(byText(m.container, "Done", "button")).toBeTruthy();
    m.unmount();
  });
});

describe("from the manager", () => {
  it("starts with only guessed new rows unticked and nothing to send; Escape closes the dialog, then the manager", async () => {
    const { store, site } = await siteStore([{ title: "Series 1", chapters: 10, read: 4 }]);
    site.media.set(1, siteMedia(1));
    provideTrackingStore(store);
    const onClose = vi.fn();
    const m = mount(<TrackerManager initial="anilist" onClose={onClose} />);
    click(byText(m.container, "Send to AniList…", "button"));
    await settle();
    const send = document.querySelector<HTMLElement>('[aria-label="Send to AniList"]')!;
    expect(boxes(send)).toEqual([["Series 1: add as Reading, ch. 4", false]]);
    expect(byText(send, "Send 0 changes", "button").hasAttribute("disabled")).toBe(true);
    press(send, "Escape");
    expect(document.querySelector('[aria-label="Send to AniList"]')).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    press(m.container, "Escape");
    expect(onClose).toHaveBeenCalledTimes(1);
    m.unmount();
  });
});

describe("connect forms", () => {
  const mal = (clientId: string) => (host: (s: SiteId) => TrackerHost) => [new MalClient(host("mal"), { api: "http://127.0.0.1:9", site: "http://127.0.0.1:10", anilistApi: "http://127.0.0.1:9/gql", clientId, storage: localStorage, pacer: new RequestPacer(0) })];

  it("an unregistered browser site is coming soon; a registered one waits for the browser and offers to try again", async () => {
    provideTrackingStore(new TrackingStore({ clients: mal(""), readCounts: () => ({}) }));
    const m = mount(<TrackerManager initial="all" onClose={() => {}} />);
    const card = m.container.querySelector<HTMLElement>('[aria-label="MyAnimeList: Coming soon"]')!;
    expect(card.textContent).toContain("Details");
    click(card);
    expect(m.container.textContent).toContain("MyAnimeList needs Varnel to be registered with it first. It's coming in a later update.");
    m.unmount();

    const opened: string[] = [];
    provideTrackingStore(new TrackingStore({ clients: mal("cid"), readCounts: () => ({}), openExternal: (u) => void opened.push(u) }));
    const again = mount(<TrackerManager initial="mal" onClose={() => {}} />);
    expect(again.container.textContent).toContain("Varnel opens 127.0.0.1:10 in your browser to sign in, then comes back here.");
    click(byText(again.container, "Connect MyAnimeList", "button"));
    await settle();
    expect(opened).toHaveLength(1);
    expect(again.container.textContent).toContain("Waiting for MyAnimeList… finish signing in in your browser.");
    expect(byText(again.container, "Try again", "button")).toBeTruthy();
    again.unmount();
  });

  it("a password form stays disabled until both fields hold text and names the site when refused without a message", async () => {
    const kitsu = new KitsuClient({} as TrackerHost, { api: "http://127.0.0.1:9", site: "http://127.0.0.1:10", mangabakaApi: "http://127.0.0.1:9", clientId: "a".repeat(64), clientSecret: "b".repeat(64) });
    const store = new TrackingStore({ clients: () => [kitsu], readCounts: () => ({}) });
    vi.spyOn(kitsu, "connectWithPassword").mockRejectedValue(new Error(""));
    provideTrackingStore(store);
    const m = mount(<TrackerManager initial="kitsu" onClose={() => {}} />);
    const button = byText(m.container, "Connect Kitsu", "button") as HTMLButtonElement;
    typeInto(m.container.querySelector('input[aria-label="Email"]')!, "reader@example.com");
    expect(button.disabled).toBe(true);
    typeInto(m.container.querySelector('input[aria-label="Password"]')!, "pw");
    expect(button.disabled).toBe(false);
    click(button);
    await settle();
    expect(m.container.textContent).toContain("Kitsu didn't sign you in.");
    expect(m.container.querySelector<HTMLInputElement>('input[aria-label="Password"]')!.value).toBe("pw");
    m.unmount();
  });
});
