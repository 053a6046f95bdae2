import { beforeEach, describe, expect, it } from "vitest";
import { clearLog, logNotification, logSeenAt, markLogSeen, readLog } from "./notificationLog";

beforeEach(() => localStorage.clear());

describe("notifications log", () => {
  it("puts each entry first, keeps 120, and the 121st pushes out the oldest", () => {
    for (let i = 0; i < 121; i++) logNotification("queued", { title: `S${i}` }, 1000 + i);
    const log = readLog();
    expect(log).toHaveLength(120);
    expect(log[0]).toMatchObject({ type: "queued", title: "S120", at: 1120 });
    expect(log.at(-1)!.title).toBe("S1");
    expect(log[0].id).toMatch(/^ev_1120_[0-9a-z]{4}$/);
  });

  it("fires varnel:notifications on log, clear and seen; unreadable storage is empty", () => {
    let n = 0;
    const h = () => n++;
    window.addEventListener("varnel:notifications", h);
    logNotification("started", { title: "A" });
    markLogSeen(5000);
    expect(logSeenAt()).toBe(5000);
    clearLog();
    expect(n).toBe(3);
    window.removeEventListener("varnel:notifications", h);
    localStorage.setItem("varnel.notifications.log", "[not json");
    localStorage.setItem("varnel.notifications.seen", "later");
    expect(readLog()).toEqual([]);
    expect(logSeenAt()).toBe(0);
  });

  it("a full storage still returns the entry", () => {
    const set = Storage.prototype.setItem;
    Storage.prototype.setItem = () => {
      throw new Error("full");
    };
    try {
      expect(logNotification("failed", { title: "B" }).title).toBe("B");
    } finally {
      Storage.prototype.setItem = set;
    }
  });
});
