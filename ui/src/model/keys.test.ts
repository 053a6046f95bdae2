import { beforeEach, describe, expect, it } from "vitest";
import { a11y, addActivity, activityLog, detectPlatform, splitRatio, system } from "./keys";

beforeEach(() => localStorage.clear());

describe("shell settings", () => {
  it.each([
    [null, 0.5],
    ["0.3", 0.3],
    ["0.1", 0.5],
    ["0.9", 0.5],
    ["abc", 0.5],
    ["0.75", 0.75],
  ])("split ratio stored %s reads %d", (raw, want) => {
    if (raw !== null) localStorage.setItem("varnel.split.ratio", raw);
    const get = splitRatio.get; // read unbound, as hooks do
    expect(get()).toBe(want);
  });

  it.each([
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)", null, "mac"],
    ["Mozilla/5.0 (iPad; CPU OS 17_0)", null, "mac"],
    ["Mozilla/5.0 (X11; Linux x86_64)", null, "linux"],
    ["Mozilla/5.0 (Linux; Android 14)", null, "windows"],
    ["Mozilla/5.0 (Windows NT 10.0)", null, "windows"],
    ["Mozilla/5.0 (X11; Linux x86_64)", "mac", "mac"],
    ["Mozilla/5.0 (X11; Linux x86_64)", "beos", "linux"],
  ] as const)("platform of %s (override %s)", (ua, override, want) => {
    expect(detectPlatform(ua, override)).toBe(want);
  });

  it("switches default and read 1/0; bad records fall back", () => {
    expect(system.closeToTray.get()).toBe(true);
    expect(system.keepAwake.get()).toBe(true);
    expect(system.startMinimized.get()).toBe(false);
    localStorage.setItem("varnel.system.keepAwake", "0");
    expect(system.keepAwake.get()).toBe(false);
    localStorage.setItem("varnel.activityLog", "{not json");
    expect(activityLog.get()).toEqual([]);
    localStorage.setItem("varnel.a11y.uiScale", "170");
    expect(a11y.uiScale.get()).toBe(150);
  });

  it("keeps at most 50 activities, newest first", () => {
    for (let i = 0; i < 55; i++) addActivity({ kind: "organize", title: `S${i}`, detail: "1 volume organized" }, i);
    const log = activityLog.get();
    expect(log).toHaveLength(50);
    expect(log[0].title).toBe("S54");
    expect(log[49].title).toBe("S5");
  });
});
