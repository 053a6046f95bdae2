import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { formatTrackerDate, parseTrackerDate, randomString, RequestPacer, SharedRefresh, TrackerError } from "./contract";
import { fakeHost } from "./testing";

describe("tracker dates", () => {
  it.each([
    ["2024-03-09", { year: 2024, month: 3, day: 9 }, "2024-03-09"],
    ["2024-03", { year: 2024, month: 3, day: null }, "2024-03-01"],
    ["2024", { year: 2024, month: null, day: null }, "2024-01-01"],
    ["2024-03-09T10:00:00Z", { year: 2024, month: 3, day: 9 }, "2024-03-09"],
    ["March 2024", null, ""],
    ["", null, ""],
  ])("%j", (text, date, formatted) => {
    expect(parseTrackerDate(text)).toEqual(date);
    expect(formatTrackerDate(date)).toBe(formatted);
  });
});

describe("random strings", () => {
  it("are URL-safe Base64 without padding", () => {
    const s = randomString(16);
    expect(s).toMatch(/^[A-Za-z0-9_-]{22}$/);
    expect(randomString(64)).toHaveLength(86);
    expect(randomString(16)).not.toBe(s);
  });
});

describe("request pacer", () => {
  beforeEach(() => vi.useFakeTimers({ now: 1_000_000 }));
  afterEach(() => vi.useRealTimers());

  it("runs one at a time, spaced from each start, past failures and pauses", async () => {
    const pacer = new RequestPacer(800);
    const starts: number[] = [];
    const task = (ms: number, fail = false) => () =>
      new Promise<number>((ok, bad) => {
        starts.push(Date.now() - 1_000_000);
        setTimeout(() => (fail ? bad(new Error("x")) : ok(ms)), ms);
      });
    const a = pacer.run(task(1000));
    const b = pacer.run(task(10, true));
    const c = pacer.run(task(10));
    b.catch(() => {});
    await vi.advanceTimersByTimeAsync(5000);
    await expect(a).resolves.toBe(1000);
    await expect(b).rejects.toThrow("x");
    await expect(c).resolves.toBe(10);
    // b waits for a to finish (1000 ms, past its spacing), c for the spacing.
    expect(starts).toEqual([0, 1000, 1800]);

    pacer.pause(30);
    const d = pacer.run(task(0));
    await vi.advanceTimersByTimeAsync(29_000);
    expect(starts).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(2000);
    await d;
    expect(starts[3]).toBe(5000 + 30_000);
  });
});

describe("shared refresh", () => {
  const HOUR = 3600_000;
  beforeEach(() => vi.useFakeTimers({ now: 10_000_000 }));
  afterEach(() => vi.useRealTimers());

  it.each([
    [23, 1],
    [25, 0],
  ])("with %i hours left refreshes %i times, shared by two requests", async (hours, calls) => {
    const host = fakeHost({ token: "old", refresh: "r1", expiresAt: Date.now() + hours * HOUR });
    const refresh = vi.fn(async () => ({ token: "new", refresh: "r2", expiresAt: Date.now() + 720 * HOUR }));
    const shared = new SharedRefresh("MyAnimeList", host, 24 * HOUR, refresh);
    const tokens = await Promise.all([shared.token(), shared.token()]);
    expect(refresh).toHaveBeenCalledTimes(calls);
    expect(tokens).toEqual(calls ? ["new", "new"] : ["old", "old"]);
    if (calls) expect(host.setAuth).toHaveBeenCalledWith(expect.objectContaining({ token: "new", refresh: "r2" }));
  });

  it.each([
    [400, true],
    [401, true],
    [0, false],
  ])("a refresh failing with %i signs out: %s", async (status, signsOut) => {
    const host = fakeHost({ token: "old", refresh: "r1", expiresAt: Date.now() });
    const shared = new SharedRefresh("MyAnimeList", host, 24 * HOUR, () => Promise.reject(new TrackerError("no", status)));
    await expect(Promise.all([shared.token(), shared.token()])).rejects.toThrow("no");
    expect(host.signedOut).toHaveBeenCalledTimes(signsOut ? 1 : 0);
    if (signsOut) expect(host.signedOut).toHaveBeenCalledWith("Your MyAnimeList sign-in expired. Connect again to keep syncing.");
  });

  it("without a token fails as not signed in", async () => {
    await expect(new SharedRefresh("MyAnimeList", fakeHost(), 1, vi.fn()).token()).rejects.toMatchObject({ status: 401, message: "Not signed in to MyAnimeList." });
  });
});
