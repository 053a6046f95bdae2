import { act } from "react";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { byText, click, mount } from "../testing";
import { createClient } from "./client";
import { fetchDownloadHistory, logDownloadHistory } from "./downloads";
import { startFakeAccount, type FakeAccountService } from "./fake.testing";
import { HistorySection } from "./HistorySection";
import type { DownloadRecord } from "./logic";

let fake: FakeAccountService;
beforeAll(async () => {
  fake = await startFakeAccount();
});
afterAll(() => fake.stop());
beforeEach(() => {
  fake.log.length = 0;
  fake.state.downloads.length = 0;
});

const request = (token: string) => createClient({ base: async () => fake.origin, fetch: (u, i) => fetch(u, i), desktopToken: () => token, sessionToken: async () => "" }).accountRequest;

describe("download log", () => {
  it("sends the record with this device's id and reads it back", async () => {
    const req = request(fake.grant());
    let logged = 0;
    window.addEventListener("varnel:downloads-logged", () => logged++);
    await logDownloadHistory({ id: "dl_1", title: "Blue Period", volumes: "3", raw: 0, at: 1000 }, req, async () => "dev-a");
    expect(fake.state.downloads).toEqual([{ id: "dl_1", title: "Blue Period", cover: "", volumes: 3, chapters: 0, at: 1000, raw: false, device: "dev-a" }]);
    expect(logged).toBe(1);
    expect(await fetchDownloadHistory(req)).toHaveLength(1);
  });

  it("sends nothing while signed out or without a title", async () => {
    await logDownloadHistory({ id: "dl_2", title: "X" }, request(""), async () => "dev-a");
    await logDownloadHistory({ id: "dl_3" }, request(fake.grant()), async () => "dev-a");
    expect(fake.log).toEqual([]);
    expect(await fetchDownloadHistory(request(""))).toEqual([]);
  });
});

describe("history section", () => {
  it("shows 8 rows, then 28, then all with Show less back to 8", async () => {
    const now = Date.now();
    const rows: DownloadRecord[] = Array.from({ length: 30 }, (_, i) => ({
      id: `d${i}`,
      title: `Series ${i}`,
      cover: "",
      volumes: i % 3,
      chapters: i === 1 ? 12 : 0,
      at: now - i * 3_600_000,
      raw: i === 2,
      device: "",
    }));
    const m = mount(<HistorySection finished={0} load={async () => rows} />);
    await act(async () => {});
    const count = () => m.container.querySelectorAll(".history-row").length;
    expect(count()).toBe(8);
    expect(m.container.textContent).toContain("8 of 30");
    expect(byText(m.container, "1 volume · 12 ch")).toBeTruthy();
    expect(byText(m.container, "loose chapters")).toBeTruthy();
    click(byText(m.container, "Show 20 more", "button"));
    expect(count()).toBe(28);
    click(byText(m.container, "Show 2 more", "button"));
    expect(count()).toBe(30);
    expect(m.container.textContent).not.toMatch(/Show \d+ more/);
    click(byText(m.container, "Show less", "button"));
    expect(count()).toBe(8);
    m.unmount();
  });
});
