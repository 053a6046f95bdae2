import { beforeEach, describe, expect, it, vi } from "vitest";

let backend = true;
const invoke = vi.fn();
vi.mock("../platform", () => ({ hasBackend: () => backend, invoke: (...a: unknown[]) => invoke(...a) }));

const { lookUpVolumeCovers, resolveVolumeCovers } = await import("./covers");

describe("resolveVolumeCovers", () => {
  beforeEach(() => {
    backend = true;
    invoke.mockReset();
  });

  it("sends the title, a whole count and the whole volume numbers", async () => {
    invoke.mockResolvedValue([[2, "https://covers/m/b.jpg"]]);
    expect(await resolveVolumeCovers("Blue Harbor", 2.5, [1, 2, Number.NaN, 1.5])).toEqual([[2, "https://covers/m/b.jpg"]]);
    expect(invoke).toHaveBeenCalledWith("resolve_volume_covers", { seriesName: "Blue Harbor", volCount: 0, vols: [1, 2] });
  });

  it.each([
    ["no title", "  ", [1], true],
    ["no volumes", "Blue Harbor", [Number.NaN], true],
    ["outside the program", "Blue Harbor", [1], false],
  ])("answers [] with %s, without a call", async (_what, title, vols, inShell) => {
    backend = inShell as boolean;
    expect(await resolveVolumeCovers(title as string, 1, vols as number[])).toEqual([]);
    expect(invoke).not.toHaveBeenCalled();
  });

  it("answers [] when the command fails; the look-up passes the failure on", async () => {
    invoke.mockRejectedValue("Couldn't reach MangaDex.");
    expect(await resolveVolumeCovers("Blue Harbor", 1, [1])).toEqual([]);
    await expect(lookUpVolumeCovers("Blue Harbor", 1, [1])).rejects.toBe("Couldn't reach MangaDex.");
  });
});
