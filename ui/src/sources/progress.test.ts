import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DownloadProgressStore } from "./progress";
import { usageTotals } from "./usage";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const p = (done: number) => ({ phase: "download" as const, done, total: 10, label: "", bytes_per_sec: 0 });

describe("live progress", () => {
  it("announces a change at once, then at most one more per 250 ms window", () => {
    const s = new DownloadProgressStore();
    const heard: number[] = [];
    s.subscribe(() => heard.push(s.get("a")?.done ?? -1));
    s.set("a", p(1));
    s.set("a", p(2));
    s.set("a", p(3));
    expect(heard).toEqual([1]);
    vi.advanceTimersByTime(249);
    expect(heard).toEqual([1]);
    vi.advanceTimersByTime(1);
    expect(heard).toEqual([1, 3]);
    vi.advanceTimersByTime(300);
    s.set("a", p(4));
    expect(heard).toEqual([1, 3, 4]);
  });
});

describe("data used", () => {
  it("adds the days of each span up to today, and nothing later", () => {
    const now = new Date(2026, 11, 27, 12).getTime();
    const u = { days: { "2026-12-27": 1, "2026-12-21": 10, "2026-12-20": 100, "2026-11-28": 1000, "2025-12-28": 10000, "2026-12-28": 5 }, total: 99999 };
    expect(usageTotals(now, u)).toEqual({ today: 1, week: 11, month: 1111, year: 11111, all: 99999 });
  });
});
