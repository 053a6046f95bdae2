import { beforeEach, describe, expect, it, vi } from "vitest";

const platform = vi.hoisted(() => ({
  hasBackend: () => true,
  invoke: vi.fn(),
  listen: vi.fn(),
  mapSchemeUrl: (u: string) => u,
}));
vi.mock("../platform", () => platform);

const { editorInfo, editorTarget, openPageEditor } = await import("./api");

const answer = (sig: string) => ({ sig, pages: [], chapters: [], chapterFiles: [], chapterIndices: [], editable: true, reason: "", note: "" });
const target = (indices: number[]) => ({ path: "/lib/S", indices, title: "S · Vol 01", series: { path: "/lib/S" } as never });

describe("the editor's early page info", () => {
  beforeEach(() => {
    editorTarget.set(null);
    platform.invoke.mockReset();
  });

  it("is asked for as the target is set and taken once", async () => {
    platform.invoke.mockResolvedValueOnce(answer("early")).mockResolvedValueOnce(answer("again"));
    openPageEditor(target([1, 2]));
    expect(platform.invoke).toHaveBeenCalledWith("page_edit_info", { path: "/lib/S", indices: [1, 2] });
    expect((await editorInfo("/lib/S", [1, 2]))?.sig).toBe("early");
    expect((await editorInfo("/lib/S", [1, 2]))?.sig).toBe("again");
    expect(platform.invoke).toHaveBeenCalledTimes(2);
  });

  it("is not given to another target, nor asked again for the target already open", async () => {
    platform.invoke.mockResolvedValueOnce(answer("for 1")).mockResolvedValueOnce(answer("for 2"));
    openPageEditor(target([1]));
    expect((await editorInfo("/lib/S", [2]))?.sig).toBe("for 2");
    openPageEditor(target([2]));
    openPageEditor(target([2]));
    expect(platform.invoke).toHaveBeenCalledTimes(3);
  });

  it("keeps a failure for the editor to show", async () => {
    platform.invoke.mockRejectedValueOnce(new Error("No pages found"));
    openPageEditor(target([3]));
    await expect(editorInfo("/lib/S", [3])).rejects.toThrow("No pages found");
  });
});
