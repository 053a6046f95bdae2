import { afterEach, describe, expect, it, vi } from "vitest";
import { act, click, mount, type Mounted } from "../testing";

vi.mock("../platform", () => ({
  hostKind: "loopback",
  hasBackend: () => false,
  invoke: vi.fn(async () => {
    throw "offline";
  }),
  listen: vi.fn(async () => () => {}),
  plugin: vi.fn(async () => {
    throw "no plugins";
  }),
  openExternal: vi.fn(),
  mapSchemeUrl: (url: string) => url,
}));

const { Notifications } = await import("./NotificationsPopover");
const { logNotification, logSeenAt } = await import("../model/notificationLog");

const inputs = { updates: [], pendingDownloads: 0, signedIn: false, onDownloads() {} };

describe("the notifications button", () => {
  let m: Mounted | null = null;
  afterEach(() => {
    m?.unmount();
    m = null;
    localStorage.clear();
  });

  it("counts the log as seen in the click that opens it, and the Activity tab keeps what was new", () => {
    const now = Date.now();
    localStorage.setItem("varnel.notifications.seen", String(now - 60_000));
    logNotification("finished", { title: "Old" }, now - 120_000);
    logNotification("finished", { title: "New one" }, now - 30_000);
    logNotification("failed", { title: "New two" }, now - 10_000);
    m = mount(<Notifications inputs={inputs} busy={false} />);
    const button = m.container.querySelector<HTMLButtonElement>(".notifications-button")!;
    expect(m.container.querySelector(".notifications-count")?.textContent).toBe("2");

    click(button);
    expect(m.container.querySelector(".notifications-count")).toBeNull();
    expect(logSeenAt()).toBeGreaterThanOrEqual(now);
    const tab = m.container.querySelector('[role="tab"][aria-selected="true"]')!;
    expect(tab.textContent).toBe("Activity2");
    expect([...m.container.querySelectorAll(".notif-activity .notif-title")].map((e) => e.textContent)).toEqual(["New two", "New one", "Old"]);

    // a new entry while open shows at once; closing and opening again counts nothing new
    act(() => void logNotification("finished", { title: "Newest" }, Date.now() + 5_000));
    expect(m.container.querySelectorAll(".notif-activity")).toHaveLength(4);
    click(button);
    expect(m.container.querySelector(".notifications-popover")).toBeNull();
    expect(m.container.querySelector(".notifications-count")?.textContent).toBe("1");
    click(button);
    expect(m.container.querySelector('[role="tab"][aria-selected="true"]')?.textContent).toBe("Activity1");
  });

  it("reads the news again when it opens, so an item whose start has just passed shows", () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    try {
      const t0 = Date.parse("2026-06-01T12:00:00Z");
      vi.setSystemTime(t0);
      const item = { id: "n1", title: "Starts soon", body: "", url: "", cta: "", date: "", starts: new Date(t0 + 10_000).toISOString(), ends: "",
        banner: false, news: true, tone: "info", audience: "all", minVersion: "", maxVersion: "" };
      localStorage.setItem("varnel.news.cache", JSON.stringify([item]));
      m = mount(<Notifications inputs={inputs} busy={false} />);
      expect(m.container.querySelector(".notifications-count")).toBeNull();
      vi.setSystemTime(t0 + 20_000);
      click(m.container.querySelector(".notifications-button")!);
      expect(m.container.querySelector('[role="tab"][aria-selected="true"]')?.textContent).toBe("News");
      expect(m.container.querySelector(".notif-news .notif-title")?.textContent).toBe("Starts soon");
    } finally {
      vi.useRealTimers();
    }
  });
});
