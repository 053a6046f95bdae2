import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DownloadResult, PingResult, SearchManga, SourceInfo } from "../model/suwayomi";
import { act, byText, click, mount, type Mounted } from "../testing";

const fake = vi.hoisted(() => ({
  ping: { connected: true, version: "v2", sources: 1, message: null } as PingResult,
  sources: [] as SourceInfo[],
  rows: {} as Record<string, SearchManga[]>,
}));
vi.mock("./api", async (orig) => ({
  ...(await orig<typeof import("./api")>()),
  ping: async () => fake.ping,
  listSources: async () => fake.sources,
  search: async (_id: string, q: string) => fake.rows[q] ?? [],
  downloadSeries: () => new Promise<DownloadResult>(() => {}),
}));

import { downloadQueue, startDownloads } from "./downloads";
import { ManualDialog, type ManualRequest } from "./ManualDialog";
import { lendRequestShell } from "./requests";

const src: SourceInfo = { id: "1", name: "Harbor Scans", lang: "en", display_name: "", icon_url: "", base_url: "https://src.test" };
const row = (id: number, title: string): SearchManga => ({ id, title, url: `/m/${id}`, thumbnail_url: "", in_library: id === 2 });
const req = (over: Partial<ManualRequest> = {}): ManualRequest => ({
  series: { id: "c1", title: "Blue Harbor", volumePlan: [{ n: 1, chapters: [1, 2] }, { n: 2, chapters: [3] }] },
  request: { plan: [{ n: 2, chapters: [3] }], label: "Vol. 2" },
  libraryRoot: "/lib",
  format: "cbz",
  nameTemplate: null,
  ...over,
});

let m: Mounted | null = null;
let closed = 0;
const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));
beforeEach(() => {
  localStorage.clear();
  closed = 0;
  fake.ping = { connected: true, version: "v2", sources: 1, message: null };
  fake.sources = [src];
  fake.rows = { "Blue Harbor": [row(1, "Blue Harbour Tales"), row(2, "Blue Harbor")] };
  startDownloads({ push: () => 0, openDownloads: () => {}, downloaded: () => {} });
  lendRequestShell({ push: () => 0, askConfirm: async () => false, openSettingsDownloads() {}, openDownloads() {}, openPlugins() {}, openDiscover() {} });
});
afterEach(() => {
  m?.unmount();
  m = null;
});
const open = async (r = req()) => {
  m = mount(<ManualDialog req={r} onClose={() => closed++} />);
  await settle();
  await settle();
};

describe("the manual match dialog", () => {
  it("searches the first source, ranks the closest title first and queues the chosen row", async () => {
    await open();
    const text = m!.container.textContent ?? "";
    expect(text).toContain("1 vol · 1 chapter in the plan");
    expect(text).toContain("Downloading: Vol. 2");
    const rows = [...m!.container.querySelectorAll(".manual-row-title")].map((e) => e.textContent);
    expect(rows).toEqual(["Blue HarborBest match · in Suwayomi", "Blue Harbour Tales"]);
    click(m!.container.querySelectorAll<HTMLButtonElement>(".manual-row .btn.primary")[0]);
    expect(downloadQueue()?.items.at(-1)).toMatchObject({ title: "Blue Harbor · Vol. 2", mangaId: 2, matchTitle: "Blue Harbor", libraryRoot: "/lib" });
    expect(closed).toBe(1);
  });

  it("waits for Suwayomi while it is not connected", async () => {
    fake.ping = { connected: false, version: null, sources: 0, message: "Connection refused" };
    await open();
    const text = m!.container.textContent ?? "";
    expect(text).toContain("Suwayomi is not connected");
    expect(text).toContain("Suwayomi is a free, separate app");
    expect(text).not.toContain("Connection refused");
    expect(text).toContain("Waiting for Suwayomi…");
  });

  it("without sources explains the setup; without a library folder refuses to queue", async () => {
    fake.sources = [];
    await open();
    expect(m!.container.textContent).toContain("No download sources in Suwayomi yet");
    click(byText(m!.container, "I've installed one — retry", "button"));
    await settle();
    expect(m!.container.textContent).toContain("Still no sources.");
    m!.unmount();
    fake.sources = [src];
    await open(req({ libraryRoot: "" }));
    const before = downloadQueue()?.items.length;
    click(m!.container.querySelectorAll<HTMLButtonElement>(".manual-row .btn.primary")[0]);
    expect(m!.container.textContent).toContain("Set your library folder first (Settings → Library).");
    expect(downloadQueue()?.items.length).toBe(before);
  });
});
