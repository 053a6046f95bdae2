import { describe, expect, test } from "vitest";
import type { TranslatedBubble } from "../model/wire";
import { createPageTranslator, prefetchAddresses, type PageRequest, type ViewState } from "./pages";

const bytes64 = (b: Uint8Array) => btoa(String.fromCharCode(...b)).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
const b64 = (s: string) => bytes64(new TextEncoder().encode(s));
const addr = (c: number, p: number) => `reader://localhost/?p=${b64("/lib/S")}&c=${c}&pg=${p}`;
const bubble = (text: string) => ({ text }) as TranslatedBubble;

// A transport whose calls stay open until the test answers them.
function fakeTransport() {
  const calls: { req: PageRequest; ok(text: string): void; fail(msg: string): void }[] = [];
  return {
    calls,
    translate: (req: PageRequest) =>
      new Promise<TranslatedBubble[]>((resolve, reject) => {
        calls.push({ req, ok: (t) => resolve([bubble(t)]), fail: (m) => reject(new Error(m)) });
      }),
  };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

function view(over: Partial<ViewState> = {}): ViewState {
  return {
    active: true,
    addresses: [addr(0, 0), addr(0, 1)],
    volume: [0, 1, 2, 3].map((p) => addr(0, p)),
    rtl: false,
    source: "en",
    target: "es",
    glossary: [],
    engine: { kind: "offline", url: "", model: "" },
    args: { offline: true },
    ...over,
  };
}

function setup() {
  const t = fakeTransport();
  const failures: string[] = [];
  const p = createPageTranslator({ translate: t.translate, changed: () => {}, failed: (k) => failures.push(k) });
  return { t, p, failures };
}

const pagesOf = (calls: { req: PageRequest }[]) => calls.map((c) => `${c.req.chapterIndex}:${c.req.pageIndex}${c.req.force ? "!" : ""}`);

describe("pages in view", () => {
  test("in order, one at a time, then prefetch of the volume's next pages", async () => {
    const { t, p } = setup();
    p.update(view());
    expect(pagesOf(t.calls)).toEqual(["0:0"]);
    expect(t.calls[0].req).toMatchObject({ path: "/lib/S", source: "en", target: "es", offline: true, rtl: false, glossary: [], force: false });
    expect(p.waiting()).toBe(true);
    t.calls[0].ok("uno");
    await flush();
    expect(p.bubbles(addr(0, 0))?.[0].text).toBe("uno");
    t.calls[1].ok("dos");
    await flush();
    expect(p.waiting()).toBe(false);
    expect(pagesOf(t.calls)).toEqual(["0:0", "0:1", "0:2", "0:3"]);
  });

  test("prefetch never leaves the open volume", () => {
    const vol = [addr(0, 0), addr(0, 1), addr(0, 2)];
    expect(prefetchAddresses([addr(0, 1), addr(0, 2)], vol)).toEqual([]);
    expect(prefetchAddresses([addr(0, 0)], vol)).toEqual([addr(0, 1)]);
    expect(prefetchAddresses([addr(0, 0)], [])).toEqual([]);
    // a volume of two chapters goes on into the next one
    expect(prefetchAddresses([addr(3, 9)], [addr(3, 9), addr(4, 0)])).toEqual([addr(4, 0)]);
  });

  test("an answer after a change is dropped; pages out of view lose their results", async () => {
    const { t, p } = setup();
    p.update(view({ addresses: [addr(0, 0)] }));
    p.update(view({ addresses: [addr(0, 1)] }));
    t.calls[0].ok("late");
    await flush();
    expect(p.bubbles(addr(0, 0))).toBeUndefined();
    t.calls[1].ok("b");
    await flush();
    expect(p.bubbles(addr(0, 1))?.[0].text).toBe("b");
    // another target: the old result is not shown and the page is asked again
    p.update(view({ addresses: [addr(0, 1)], target: "fr" }));
    expect(p.bubbles(addr(0, 1))).toBeUndefined();
    expect(t.calls.at(-1)!.req.target).toBe("fr");
  });

  test("source equal to target or inactive sends nothing", () => {
    const { t, p } = setup();
    p.update(view({ source: "es", target: "es" }));
    p.update(view({ active: false }));
    expect(t.calls).toEqual([]);
    expect(p.waiting()).toBe(false);
  });

  test("a glossary edit changes the key and translates again", async () => {
    const { t, p } = setup();
    p.update(view({ addresses: [addr(0, 0)], volume: [] }));
    t.calls[0].ok("a");
    await flush();
    p.update(view({ addresses: [addr(0, 0)], volume: [], glossary: [{ from: "Light", to: "" }] }));
    expect(p.bubbles(addr(0, 0))).toBeUndefined();
    expect(t.calls[1].req.glossary).toEqual([{ from: "Light", to: "" }]);
    // the same settings again run nothing
    p.update(view({ addresses: [addr(0, 0)], volume: [], glossary: [{ from: "Light", to: "" }] }));
    expect(t.calls).toHaveLength(2);
  });

  test("retranslate forces the pages in view once; reload asks without force", async () => {
    const { t, p } = setup();
    p.update(view({ addresses: [addr(0, 0)], volume: [] }));
    t.calls[0].ok("a");
    await flush();
    p.retranslate();
    expect(p.bubbles(addr(0, 0))).toBeUndefined();
    t.calls[1].ok("b");
    await flush();
    p.reload();
    t.calls[2].ok("c");
    await flush();
    expect(pagesOf(t.calls)).toEqual(["0:0", "0:0!", "0:0"]);
    expect(p.bubbles(addr(0, 0))?.[0].text).toBe("c");
  });

  test.each([
    ["The built-in translator: offlineNotInstalled", "offline", "offlineNotInstalled", ""],
    ["!notInstalled", "apple", "notInstalled", ""],
    ["llmOffline: nothing on 1234", "llm", "llmOffline", ""],
    ["llmOffline: nothing on 1234", "offline", "error", "llmOffline: nothing on 1234"],
    ["page not found", "offline", "error", "page not found"],
  ] as const)("the first failure stops the loop: %s with %s", async (msg, kind, want, shown) => {
    const { t, p, failures } = setup();
    p.update(view({ engine: { kind, url: "", model: "m" } }));
    t.calls[0].fail(msg);
    await flush();
    expect(failures).toEqual([want]);
    expect(p.error()).toBe(shown);
    expect(t.calls).toHaveLength(1);
  });

  test("a bad address is skipped", async () => {
    const { t, p } = setup();
    p.update(view({ addresses: ["reader://localhost/?p=&c=0&pg=0", addr(0, 5)], volume: [] }));
    expect(pagesOf(t.calls)).toEqual(["0:5"]);
  });
});
