import { describe, expect, it } from "vitest";
import type { Encoded } from "./encode";
import type { Frame } from "./frames";
import { FramePrep } from "./prep";

// Encodes that finish when the test says so, in any order.
function encoder() {
  const started: string[] = [];
  const open = new Map<string, { ok: (e: Encoded) => void; fail: (e: Error) => void }>();
  const encode = (src: string) =>
    new Promise<Encoded>((ok, fail) => {
      started.push(src);
      open.set(src, { ok, fail });
    });
  const finish = async (src: string) => {
    open.get(src)!.ok({ bytes: new TextEncoder().encode(src), w: 1, h: 1 });
    open.delete(src);
    await new Promise((r) => setTimeout(r));
  };
  const fail = async (src: string) => {
    await new Promise((r) => setTimeout(r));
    open.get(src)!.fail(new Error("bad page"));
    open.delete(src);
    await new Promise((r) => setTimeout(r));
  };
  return { encode, started, finish, fail };
}

const pagesOf = (f: Frame) => f.parts.map((p) => new TextDecoder().decode(p)).join("+");

describe("preparing the host's frames", () => {
  it("never sends a turn's frame after a newer turn's, even when it finishes last", async () => {
    const e = encoder();
    const prep = new FramePrep(e.encode);
    const sent: string[] = [];
    const send = (f: Frame) => sent.push(f.header.t === "none" ? "none" : pagesOf(f));
    const first = prep.show(["a", "b"], { page: 0 }, send);
    const second = prep.show(["c", "d"], { page: 2 }, send);
    await e.finish("a");
    await e.finish("b");
    await e.finish("c");
    await e.finish("d");
    expect(await first).toBe(false);
    expect(await second).toBe(true);
    const third = prep.show(["e"], { page: 4 }, send);
    prep.none(send);
    await e.finish("e");
    expect(await third).toBe(false);
    expect(sent).toEqual(["c+d", "none"]);
  });

  it("a page prepared ahead is sent at once on its turn; the pages on screen go first, those ahead wait for the frames to leave", async () => {
    const e = encoder();
    let quiet = () => {};
    const prep = new FramePrep(e.encode, () => new Promise((r) => (quiet = r)), 2);
    const sent: string[] = [];
    prep.ahead(["c", "d", "e", "f"]);
    await new Promise((r) => setTimeout(r));
    expect(e.started).toEqual([]);
    quiet();
    await new Promise((r) => setTimeout(r));
    expect(e.started).toEqual(["c", "d"]);
    const shown = prep.show(["a", "f"], { page: 0 }, (f) => sent.push(pagesOf(f)));
    await e.finish("c");
    await e.finish("d");
    expect(e.started).toEqual(["c", "d", "a", "f"]);
    await e.finish("a");
    await e.finish("f");
    expect(await shown).toBe(true);
    expect(await prep.show(["c", "d"], { page: 2 }, (f) => sent.push(pagesOf(f)))).toBe(true);
    expect(sent).toEqual(["a+f", "c+d"]);
    // the last page ahead waits until the frames have left
    expect(e.started).toEqual(["c", "d", "a", "f"]);
    quiet();
    await new Promise((r) => setTimeout(r));
    expect(e.started).toEqual(["c", "d", "a", "f", "e"]);
  });

  it("a page whose encode failed is encoded again when shown", async () => {
    const e = encoder();
    const prep = new FramePrep(e.encode);
    prep.ahead(["a"]);
    await e.fail("a");
    const sent: string[] = [];
    const shown = prep.show(["a"], { page: 0 }, (f) => sent.push(pagesOf(f)));
    await e.finish("a");
    expect(await shown).toBe(true);
    expect(sent).toEqual(["a"]);
  });
});
