import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, mount } from "../testing";
import { removeOfflineModels, useOfflineModel, type OfflineModel } from "./offlineModel";

const handlers = new Map<string, (p: unknown) => void>();
vi.mock("../platform", () => ({
  hasBackend: () => true,
  invoke: vi.fn(),
  listen: vi.fn(async (event: string, fn: (p: unknown) => void) => {
    handlers.set(event, fn);
    return () => handlers.delete(event);
  }),
}));
import { invoke } from "../platform";

const calls = (cmd: string) => vi.mocked(invoke).mock.calls.filter((c) => c[0] === cmd);

function Probe({ source, target, enabled, into }: { source: string; target: string; enabled: boolean; into: { m?: OfflineModel } }) {
  into.m = useOfflineModel(source, target, enabled);
  return null;
}

async function flush() {
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
}

describe("useOfflineModel", () => {
  let install: { resolve(v: unknown): void; reject(e: unknown): void } | null = null;
  beforeEach(() => {
    vi.mocked(invoke).mockReset();
    vi.mocked(invoke).mockImplementation(async (cmd: string) => {
      if (cmd === "offline_mt_status") return { status: "download", bytes: 40_000_000, stored: 0 };
      if (cmd === "offline_mt_install") return new Promise((resolve, reject) => (install = { resolve, reject }));
      return null;
    });
  });
  afterEach(() => {
    install = null;
  });

  it("asks only when enabled with both codes", async () => {
    const into: { m?: OfflineModel } = {};
    const off = mount(<Probe source="ja" target="de" enabled={false} into={into} />);
    const empty = mount(<Probe source="ja" target="" enabled into={into} />);
    await flush();
    expect(calls("offline_mt_status")).toHaveLength(0);
    off.unmount();
    empty.unmount();
  });

  it("downloads once with progress, and every hook asks again after", async () => {
    const a: { m?: OfflineModel } = {};
    const b: { m?: OfflineModel } = {};
    const ma = mount(<Probe source="ja" target="de" enabled into={a} />);
    const mb = mount(<Probe source="en" target="fr" enabled into={b} />);
    await flush();
    expect(a.m!.status).toBe("download");
    expect(a.m!.bytes).toBe(40_000_000);
    let first: Promise<string> = Promise.resolve("");
    await act(async () => {
      first = a.m!.download();
    });
    expect(a.m!.progress).toEqual({ phase: "download", done: 0, total: 40_000_000 });
    expect(await a.m!.download()).toBe("");  // a second download while one runs
    act(() => handlers.get("offline-mt:install")!({ phase: "download", done: 12_400_000, total: 40_000_000 }));
    expect(a.m!.progress?.done).toBe(12_400_000);
    const before = calls("offline_mt_status").length;
    await act(async () => install!.resolve({ status: "installed", bytes: 0, stored: 9 }));
    expect(await first).toBe("installed");
    await flush();
    expect(calls("offline_mt_install")).toHaveLength(1);
    expect(a.m!.progress).toBeNull();
    expect(handlers.has("offline-mt:install")).toBe(false);
    expect(calls("offline_mt_status").length).toBe(before + 2);
    // Removing asks every mounted hook again.
    await act(async () => removeOfflineModels());
    await flush();
    expect(calls("offline_mt_remove")).toHaveLength(1);
    expect(calls("offline_mt_status").length).toBe(before + 4);
    a.m!.missing();
    ma.unmount();
    mb.unmount();
  });

  it("shows a failed install without its Error: prefix and offers the download again", async () => {
    const a: { m?: OfflineModel } = {};
    const m = mount(<Probe source="en" target="de" enabled into={a} />);
    await flush();
    let r: Promise<string> = Promise.resolve("x");
    await act(async () => {
      r = a.m!.download();
    });
    await act(async () => install!.reject("Error: The download failed (404 Not Found)."));
    expect(await r).toBe("");
    expect(a.m!.error).toBe("The download failed (404 Not Found).");
    expect(a.m!.progress).toBeNull();
    m.unmount();
  });

  it("offers the download when the status cannot be read", async () => {
    vi.mocked(invoke).mockImplementation(async () => {
      throw "no";
    });
    const a: { m?: OfflineModel } = {};
    const m = mount(<Probe source="en" target="de" enabled into={a} />);
    await flush();
    expect(a.m!.status).toBe("download");
    m.unmount();
  });
});
