import { beforeEach, describe, expect, it, vi } from "vitest";
import { clearLookupCacheForTesting, lookup, type LookupRequest } from "./api";

const host = vi.hoisted(() => ({ backend: true, calls: [] as unknown[], fail: "" }));
vi.mock("../platform", () => ({
  hasBackend: () => host.backend,
  invoke: async (name: string, args: unknown) => {
    host.calls.push([name, args]);
    if (host.fail) throw new Error(host.fail);
    return { translation: "cat", engine: "apple" };
  },
}));

const req = (text: string, brief = false): LookupRequest => ({
  text,
  sentence: "A cat!",
  brief,
  source: "en",
  target: "es",
  sourceName: "English",
  targetName: "Spanish",
  args: { llm: null, offline: false },
});

describe("tutor requests", () => {
  beforeEach(() => {
    clearLookupCacheForTesting();
    host.calls = [];
    host.fail = "";
    host.backend = true;
  });

  it("asks once per key and again after a failure", async () => {
    await lookup(req("cat"));
    await lookup(req("cat"));
    expect(host.calls).toHaveLength(1);
    expect(host.calls[0]).toEqual(["learn_lookup", { text: "cat", sentence: "A cat!", source: "en", target: "es", sourceName: "English", targetName: "Spanish", llm: null, offline: false, brief: false }]);
    await lookup(req("cat", true));
    expect(host.calls).toHaveLength(2);
    host.fail = "llmOffline";
    await expect(lookup(req("dog"))).rejects.toThrow("llmOffline");
    host.fail = "";
    await expect(lookup(req("dog"))).resolves.toMatchObject({ translation: "cat" });
    expect(host.calls).toHaveLength(4);
  });

  it("outside the program every lookup fails", async () => {
    host.backend = false;
    await expect(lookup(req("cat"))).rejects.toThrow("Learn needs the Varnel app.");
    expect(host.calls).toHaveLength(0);
  });
});
