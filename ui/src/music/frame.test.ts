import { describe, expect, it, vi } from "vitest";

let inFlight = 0,
  most = 0;
vi.mock("../platform", () => ({
  hasBackend: () => true,
  errorText: (e: unknown) => (e instanceof Error ? e.message : String(e)),
  invoke: vi.fn(async (cmd: string, args: { url: string }) => {
    if (cmd !== "youtube_oembed") return null;
    const id = new URL(args.url).searchParams.get("v")!;
    inFlight++;
    most = Math.max(most, inFlight);
    await new Promise((r) => setTimeout(r, (id.charCodeAt(10) * 7) % 13));
    inFlight--;
    if (id.endsWith("3")) throw new Error("unavailable");
    if (id.endsWith("4")) throw new Error("timed out");
    return { title: `T ${id}`, author: "", thumbnail: "" };
  }),
}));

const { describeVideos } = await import("./frame");

describe("describeVideos", () => {
  it("keeps the ids' order with six in flight, drops unavailable ones", async () => {
    const ids = Array.from({ length: 20 }, (_, i) => `video${String(i).padStart(5, "0")}`.slice(-11).padStart(11, "v"));
    const out = await describeVideos(ids);
    const want = ids.filter((id) => !id.endsWith("3"));
    expect(out.map((r) => r.ytId)).toEqual(want);
    expect(out.find((r) => r.ytId!.endsWith("4"))!.title).toBe("YouTube video");
    expect(out[0]!.title).toBe(`T ${ids[0]}`);
    expect(most).toBe(6);
  });
});
