import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { loadProgress, PROGRESS_KEY } from "../model/progress";
import { mergeProgressEntries } from "./logic";
import { createSync, type AccountSync } from "./sync";

describe("progress merge", () => {
  it.each([
    { name: "an older remote entry loses", local: { updatedAt: 2000, read: 5 }, remote: { updatedAt: 1000, read: 1 }, taken: false },
    { name: "a newer remote entry replaces it whole", local: { updatedAt: 2000, read: 5, title: "A" }, remote: { updatedAt: 3000, read: 7 }, taken: true },
    { name: "an unknown series is taken without a stamp", local: undefined, remote: { read: 2 }, taken: true },
    { name: "equal stamps keep the local entry", local: { updatedAt: 2000 }, remote: { updatedAt: 2000, read: 9 }, taken: false },
    { name: "a non-object is skipped", local: undefined, remote: 42, taken: false },
  ])("$name", ({ local, remote, taken }) => {
    const { merged, changed } = mergeProgressEntries(local ? { "t:a": local } : {}, { "t:a": remote });
    expect(changed).toBe(taken);
    expect(merged["t:a"]).toEqual(taken ? remote : local);
  });
});

// The account's side, in memory, with a log of what arrived.
function service() {
  const s = {
    progress: {} as Record<string, unknown>,
    settings: {} as Record<string, string>,
    updatedAt: 0,
    failGet: false,
    log: [] as string[],
    puts: [] as Record<string, unknown>[],
  };
  const request = async <T,>(path: string, opts: { method?: string; body?: string } = {}): Promise<T | undefined> => {
    const m = opts.method ?? "GET";
    s.log.push(`${m} ${path}`);
    const body = opts.body ? JSON.parse(opts.body) : {};
    if (path === "/api/progress") {
      if (m === "PUT") {
        s.puts.push(body);
        Object.assign(s.progress, body.entries);
      }
      return { entries: s.progress } as T;
    }
    if (m === "GET") {
      if (s.failGet) throw new Error("HTTP 503");
      return { settings: { ...s.settings }, updatedAt: s.updatedAt } as T;
    }
    s.puts.push(body);
    s.settings = body.settings;
    s.updatedAt = body.updatedAt;
    return { settings: { ...s.settings } } as T;
  };
  return { s, request };
}

let svc: ReturnType<typeof service>;
let sync: AccountSync;
let clock = 1_000_000;
const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  svc = service();
  clock = 1_000_000;
  sync = createSync({ request: svc.request, storage: localStorage, now: () => clock });
});
afterEach(() => {
  sync.setProgressSync(false);
  sync.setSettingsSync(false);
  vi.useRealTimers();
});

describe("progress sync", () => {
  it("pushes only title keys, once 4 s after a burst, and takes newer remote entries without a change event", async () => {
    localStorage.setItem(PROGRESS_KEY, JSON.stringify({ "t:a": { read: 1, updatedAt: 10 }, "/lib/x": { read: 3, updatedAt: 10 } }));
    svc.s.progress = { "t:b": { read: 4, updatedAt: 50 } };
    const changed = vi.fn();
    window.addEventListener("varnel:progress-changed", changed);
    sync.setProgressSync(true);
    for (let i = 0; i < 3; i++) {
      window.dispatchEvent(new Event("varnel:progress-changed"));
      await vi.advanceTimersByTimeAsync(1000);
    }
    expect(svc.s.puts).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(3000);
    expect(svc.s.puts).toEqual([{ entries: { "t:a": { read: 1, updatedAt: 10 } } }]);
    expect(loadProgress()).toMatchObject({ "t:b": { read: 4 }, "/lib/x": { read: 3 } });
    window.removeEventListener("varnel:progress-changed", changed);
    expect(changed).toHaveBeenCalledTimes(3);
  });
});

describe("settings sync", () => {
  const start = async () => {
    sync.setSettingsSync(true);
    await sync.pullSettings();
  };

  it("two changes within 3 s go in one push; a removed key is deleted remotely", async () => {
    svc.s.settings = { "varnel.reader.mode": "single", "varnel.reader.fit": "width" };
    svc.s.updatedAt = 5;
    await start();
    svc.s.log.length = 0;
    localStorage.setItem("varnel.reader.mode", "double");
    await vi.advanceTimersByTimeAsync(2000);
    localStorage.removeItem("varnel.reader.fit");
    localStorage.setItem("varnel.progress", "{}");
    await vi.advanceTimersByTimeAsync(2000 + 3000);
    await vi.advanceTimersByTimeAsync(8000);
    expect(svc.s.log.filter((l) => l.startsWith("PUT"))).toHaveLength(1);
    expect(svc.s.settings).toEqual({ "varnel.reader.mode": "double" });
  });

  it("a dirty key survives a pull; a remote key outside the synced list is never written", async () => {
    svc.s.settings = { "varnel.reader.mode": "single" };
    svc.s.updatedAt = 5;
    await start();
    localStorage.setItem("varnel.reader.mode", "strip");
    await vi.advanceTimersByTimeAsync(4000);
    svc.s.settings = { "varnel.reader.mode": "double", "varnel.root": "/elsewhere", "varnel.reader.series.abc": "rtl" };
    clock += 61_000;
    await sync.pullSettings();
    expect(localStorage.getItem("varnel.reader.mode")).toBe("strip");
    expect(localStorage.getItem("varnel.root")).toBeNull();
    expect(localStorage.getItem("varnel.reader.series.abc")).toBe("rtl");
  });

  it("an account without settings receives the whole local snapshot", async () => {
    localStorage.setItem("varnel.theme", "dusk");
    localStorage.setItem("varnel.root", "/lib");
    await start();
    await vi.advanceTimersByTimeAsync(3000);
    expect(svc.s.settings).toEqual({ "varnel.theme": "dusk" });
  });

  it("focus pulls only 60 s after the last pull", async () => {
    svc.s.settings = { "varnel.theme": "dusk" };
    svc.s.updatedAt = 5;
    await start();
    svc.s.log.length = 0;
    clock += 30_000;
    window.dispatchEvent(new Event("focus"));
    await flush();
    expect(svc.s.log).toEqual([]);
    clock += 31_000;
    window.dispatchEvent(new Event("focus"));
    await flush();
    expect(svc.s.log).toEqual(["GET /api/settings"]);
  });

  it("a failed GET sends no PUT; the keys stay dirty and a remote-only key survives the next push", async () => {
    svc.s.settings = { "varnel.theme": "dusk", "varnel.a11y.contrast": "high" };
    svc.s.updatedAt = 5;
    await start();
    localStorage.setItem("varnel.theme", "dawn");
    localStorage.removeItem("varnel.a11y.contrast");
    localStorage.setItem("varnel.a11y.contrast", "high");
    svc.s.settings["varnel.optimize.threads"] = "4";
    svc.s.failGet = true;
    await vi.advanceTimersByTimeAsync(4000 + 3000);
    expect(svc.s.log.filter((l) => l.startsWith("PUT"))).toEqual([]);
    expect([...sync.dirtyKeys()]).toEqual(["varnel.theme"]);
    svc.s.failGet = false;
    window.dispatchEvent(new Event("beforeunload"));
    await flush();
    expect(svc.s.settings).toEqual({ "varnel.theme": "dawn", "varnel.a11y.contrast": "high", "varnel.optimize.threads": "4" });
    expect(localStorage.getItem("varnel.optimize.threads")).toBe("4");
  });
});
