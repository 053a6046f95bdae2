import { describe, expect, it } from "vitest";
import { checkForUpdates, downloadUpdate, fetchUpdate, type Progress } from "./updater";
import type { listen } from "../platform";

// The program's updater: answers a check and a download, emitting the
// download's events to whoever listens.
function updater(found: unknown, download: (emit: (e: unknown) => void) => Promise<unknown>) {
  const calls: [string, unknown][] = [];
  let hear: ((e: unknown) => void) | null = null;
  const call = (async (name: string, cmd: string, args: Record<string, unknown> = {}) => {
    calls.push([`${name}.${cmd}`, args]);
    if (cmd === "check") return found;
    return download((e) => hear?.(e));
  }) as <T>(name: string, cmd: string, args?: Record<string, unknown>) => Promise<T>;
  const on = (async (event: string, fn: (e: unknown) => void) => {
    expect(event).toBe("update:download");
    hear = fn;
    return () => (hear = null);
  }) as unknown as typeof listen;
  return { call, on, calls, listening: () => hear !== null };
}

const found = { version: "0.12.0", body: "- Faster", rawJson: { version: "0.12.0", plugins: {} } };

describe("updates", () => {
  it("asks the updater with the feed setting, and says when there is nothing new", async () => {
    const u = updater(found, async () => null);
    expect(await fetchUpdate("http://127.0.0.1:9/feed", u.call)).toEqual(found);
    expect(await fetchUpdate(null, u.call)).toEqual(found);
    expect(u.calls).toEqual([
      ["updater.check", { endpoint: "http://127.0.0.1:9/feed" }],
      ["updater.check", {}],
    ]);
    expect(await checkForUpdates(undefined, updater(null, async () => null).call)).toBe("Varnel is up to date.");
    const failing = (async () => {
      throw new Error("Can't reach the update server.");
    }) as typeof u.call;
    expect(await checkForUpdates(undefined, failing)).toBe("Could not check for updates: Can't reach the update server.");
  });

  it("turns the download's events into progress and answers where the package is kept", async () => {
    const u = updater(found, async (emit) => {
      emit({ event: "Started", data: { contentLength: 300 } });
      emit({ event: "Progress", data: { chunkLength: 100 } });
      emit({ event: "Progress", data: { chunkLength: 200 } });
      emit({ event: "Finished", data: {} });
      return { path: "/cache/updates/varnel-0.12.0.tar.gz" };
    });
    const seen: Progress[] = [];
    expect(await downloadUpdate((p) => seen.push(p), "RWQkey", u.call, u.on)).toBe("/cache/updates/varnel-0.12.0.tar.gz");
    expect(seen).toEqual([
      { downloaded: 0, total: 300 },
      { downloaded: 100, total: 300 },
      { downloaded: 300, total: 300 },
    ]);
    expect(u.calls.at(-1)).toEqual(["updater.download_and_install", { pubkey: "RWQkey" }]);
    expect(u.listening()).toBe(false);

    const refused = updater(found, async () => {
      throw new Error("The update's signature does not match its contents. Nothing was kept.");
    });
    await expect(downloadUpdate(() => {}, null, refused.call, refused.on)).rejects.toThrow(/does not match/);
    expect(refused.calls.at(-1)).toEqual(["updater.download_and_install", {}]);
    expect(refused.listening()).toBe(false);
  });
});
