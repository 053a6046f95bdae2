import { beforeEach, describe, expect, it, vi } from "vitest";

const mocks = vi.hoisted(() => ({
  invoke: vi.fn(),
  setVolumeCover: vi.fn(),
  undoEdit: vi.fn(),
  afterPageEdit: vi.fn(),
  lookUpVolumeCovers: vi.fn(),
}));
vi.mock("../platform", async (orig) => ({ ...(await orig<typeof import("../platform")>()), hasBackend: () => true, invoke: mocks.invoke }));
vi.mock("../jobs", () => ({ setVolumeCover: mocks.setVolumeCover }));
vi.mock("../sources", () => ({ lookUpVolumeCovers: mocks.lookUpVolumeCovers }));
vi.mock("./api", () => ({ undoEdit: mocks.undoEdit, afterPageEdit: mocks.afterPageEdit }));

const { addCoversToVolumes, bulkConfirmText, bulkSummary } = await import("./covers");

const series = { path: "/lib/S", title: "S" } as never;
const vols = [1, 2, 3, 4, 5].map((n) => ({ n, indices: [n - 1], title: `S · Vol ${n}` }));

describe("bulk covers", () => {
  beforeEach(() => vi.clearAllMocks());

  it.each([
    [{ added: 2, skipped: 2, missing: 1, failed: 0 }, "Added 2 covers · 2 already had one or can't take one · 1 not found on MangaDex."],
    [{ added: 1, skipped: 0, missing: 0, failed: 0 }, "Added 1 cover."],
    [{ added: 0, skipped: 0, missing: 0, failed: 3 }, "No covers added · 3 failed."],
  ])("summary %o", (c, text) => expect(bulkSummary(c)).toBe(text));

  it("warns in the confirm only past five volumes", () => {
    expect(bulkConfirmText(5)).not.toContain("last 5");
    expect(bulkConfirmText(6)).toContain("Only the last 5 changes keep a backup");
  });

  it("skips covered and unmatched volumes, then undoes every change newest first", async () => {
    mocks.lookUpVolumeCovers.mockResolvedValue([
      [1, "u1"],
      [2, "u2"],
      [4, "u4"],
      [5, "u5"],
    ]);
    mocks.invoke.mockImplementation(async (_cmd: string, a: { indices: number[] }) => ({
      editable: a.indices[0] !== 1,
      reason: "",
      hasCover: a.indices[0] === 3,
      current: "",
    }));
    let id = 0;
    mocks.setVolumeCover.mockImplementation(async () => ({ undoId: String(++id), remap: [], chapterMap: [], deleted: 0 }));
    const toast = vi.fn(() => 0);
    await addCoversToVolumes(series, vols, 5, async () => true, toast);
    expect(mocks.setVolumeCover.mock.calls.map((c) => c[0].url)).toEqual(["u1", "u5"]);
    expect(toast).toHaveBeenCalledWith("Added 2 covers · 2 already had one or can't take one · 1 not found on MangaDex.", "success", 12000, expect.anything());

    mocks.undoEdit.mockResolvedValueOnce({}).mockRejectedValueOnce(new Error("This edit can no longer be undone"));
    const undo = (toast.mock.calls[0] as unknown[])[3] as { onClick(): void };
    undo.onClick();
    await vi.waitFor(() => expect(toast).toHaveBeenCalledTimes(2));
    expect(mocks.undoEdit.mock.calls.map((c) => c[0])).toEqual(["2", "1"]);
    expect((toast.mock.calls[1] as unknown[])[0]).toBe("Removed 1 of 2 covers; 1 could not be undone (only the last 5 changes keep a backup).");
  });

  it("offline, says MangaDex could not be reached and looks at no volume", async () => {
    mocks.lookUpVolumeCovers.mockRejectedValue("Couldn't reach MangaDex. Check the internet connection, then try again.");
    const toast = vi.fn(() => 0);
    await addCoversToVolumes(series, vols, 5, async () => true, toast);
    expect(toast.mock.calls).toEqual([["Couldn't reach MangaDex. Check the internet connection, then try again.", "error", 9000]]);
    expect(mocks.invoke).not.toHaveBeenCalled();
    expect(mocks.setVolumeCover).not.toHaveBeenCalled();
  });
});
