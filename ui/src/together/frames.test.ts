import { describe, expect, it } from "vitest";
import { CHUNK, FrameAssembler, FrameSender, HIGH_WATER, MAX_PART, type Frame, type ViewedPage } from "./frames";
import { keepShape } from "./marks";

const bytes = (n: number, v = 1) => new Uint8Array(n).fill(v);

function assembler() {
  const pages: (ViewedPage | null)[] = [];
  return { a: new FrameAssembler((p) => pages.push(p)), pages };
}

describe("viewer frames", () => {
  it("cuts two parts out of chunks by their sizes", async () => {
    const { a, pages } = assembler();
    a.text(JSON.stringify({ t: "page", id: "x", parts: [{ size: 3, w: 1, h: 1 }, { size: 2, w: 1, h: 1 }], key: "v1#2", label: "Vol. 1", page: 2 }));
    a.binary(new Uint8Array([1, 1]));
    a.binary(new Uint8Array([1, 2, 2]));
    expect(pages).toHaveLength(1);
    const bytesOf = (b: Blob) =>
      new Promise<number[]>((done) => {
        const r = new FileReader();
        r.onload = () => done([...new Uint8Array(r.result as ArrayBuffer)]);
        r.readAsArrayBuffer(b);
      });
    expect(await Promise.all(pages[0]!.images.map(bytesOf))).toEqual([
      [1, 1, 1],
      [2, 2],
    ]);
    expect(pages[0]).toMatchObject({ key: "v1#2", label: "Vol. 1", page: 2 });
  });

  it.each([
    ["three parts", [1, 1, 1]],
    ["an empty part", [0]],
    ["a part over 6 MiB", [MAX_PART + 1]],
    ["no parts", []],
  ])("ignores a header with %s", (_, sizes) => {
    const { a, pages } = assembler();
    a.text(JSON.stringify({ t: "page", parts: sizes.map((size) => ({ size, w: 1, h: 1 })) }));
    a.binary(bytes(3));
    expect(pages).toEqual([]);
  });

  it("drops a frame that overflows and shows 'none'", () => {
    const { a, pages } = assembler();
    a.text(JSON.stringify({ t: "page", parts: [{ size: 2, w: 1, h: 1 }] }));
    a.binary(bytes(3));
    a.binary(bytes(2));
    a.text(JSON.stringify({ t: "none" }));
    expect(pages).toEqual([null]);
  });
});

describe("host sending", () => {
  const frame = (n: number, size = CHUNK * 2 + 5): Frame => ({ header: { t: "page", id: `f${n}`, parts: [{ size, w: 1, h: 1 }] }, parts: [bytes(size, n)] });

  it("sends the header then 16 KiB chunks", () => {
    const sent: (string | number)[] = [];
    const ch = { readyState: "open", bufferedAmount: 0, send: (d: unknown) => sent.push(typeof d === "string" ? d : (d as Uint8Array).byteLength) };
    new FrameSender(ch).send(frame(1));
    expect(sent.slice(1)).toEqual([CHUNK, CHUNK, 5]);
    expect(JSON.parse(sent[0] as string)).toMatchObject({ id: "f1" });
  });

  it("a slow viewer gets the newest page, not every page", () => {
    const ids: string[] = [];
    const ch = { readyState: "open", bufferedAmount: HIGH_WATER + 1, send: (d: unknown) => typeof d === "string" && ids.push(JSON.parse(d).id) };
    const s = new FrameSender(ch);
    for (let i = 1; i <= 5; i++) s.send(frame(i));
    expect(ids).toEqual([]);
    ch.bufferedAmount = 0;
    s.drained();
    s.drained();
    expect(ids).toEqual(["f5"]);
  });

  it("keeps the buffer within 2 MiB: a frame waits when it would pass it, an empty buffer takes any frame", () => {
    const ids: string[] = [];
    const ch = { readyState: "open", bufferedAmount: HIGH_WATER - 100, send: (d: unknown) => typeof d === "string" && ids.push(JSON.parse(d).id) };
    const s = new FrameSender(ch);
    const big = (id: string, size: number): Frame => ({ header: { t: "page", id, parts: [{ size, w: 1, h: 1 }] }, parts: [new Uint8Array(size)] });
    s.send(big("small", 100));
    s.send(big("over", 101));
    expect(ids).toEqual(["small"]);
    ch.bufferedAmount = 0;
    s.send(big("huge", HIGH_WATER + 1));
    expect(ids).toEqual(["small", "huge"]);
  });
});

describe("keeping strokes", () => {
  const W = 1000;
  it.each([
    ["3 points within 5 px", [[0, 0], [0.002, 0], [0.004, 0]], false],
    ["a 4th point", [[0, 0], [0.002, 0], [0.004, 0], [0.003, 0]], true],
    ["ends 6 px apart", [[0, 0], [0.006, 0]], true],
    ["one point", [[0, 0]], false],
  ])("pen: %s", (_, pts, keep) => {
    expect(keepShape("pen", pts as [number, number][], W, W)).toBe(keep);
  });
  it("a box needs its corners more than 5 px apart", () => {
    expect(keepShape("rect", [[0, 0], [0.004, 0.001], [0.004, 0.001], [0.004, 0.001]], W, W)).toBe(false);
  });
});
