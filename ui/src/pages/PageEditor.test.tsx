import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, byText, click, mount, press, type Mounted } from "../testing";
import type { PageEditInfo } from "./logic";

const api = vi.hoisted(() => ({
  editorInfo: vi.fn(),
  savePageEdits: vi.fn(),
  pageTrimSuggest: vi.fn(),
  onPageEditProgress: vi.fn(async () => () => {}),
}));
vi.mock("./api", () => api);

const { PageEditor } = await import("./PageEditor");

function info(n: number, over: Partial<PageEditInfo> = {}): PageEditInfo {
  return {
    sig: "sig1",
    pages: Array.from({ length: n }, (_, id) => ({ id, chapter: 0, chapterIndex: 4, pageIndex: id, width: 0, height: 0, name: `${id}.jpg`, thumb: "", src: "" })),
    chapters: ["Vol 01"],
    chapterFiles: ["Vol 01"],
    chapterIndices: [4],
    editable: true,
    reason: "",
    note: "",
    ...over,
  };
}

const series = { path: "/lib/S", title: "S" } as never;
const target = { path: "/lib/S", indices: [4], title: "S · Vol 01", label: "Vol 01", series };

async function open(i: PageEditInfo, askConfirm = vi.fn(async () => true)) {
  api.editorInfo.mockResolvedValue(i);
  const onSaved = vi.fn();
  const toast = vi.fn(() => 0);
  let m!: Mounted;
  await act(async () => {
    m = mount(<PageEditor target={target} onClose={vi.fn()} onSaved={onSaved} askConfirm={askConfirm} toast={toast} />);
  });
  return { m, onSaved, toast, askConfirm };
}

const tile = (m: Mounted, id: number) => m.container.querySelector<HTMLElement>(`[data-tile="${id}"]`)!;

describe("PageEditor", () => {
  let mounted: Mounted | null = null;
  beforeEach(() => vi.clearAllMocks());
  afterEach(() => mounted?.unmount());

  it("makes the last page the cover, deletes one and saves after the delete confirm", async () => {
    const { m, onSaved, askConfirm } = await open(info(4));
    mounted = m;
    click(tile(m, 3));
    click(byText(m.container, "Order ▾", "button"));
    click(byText(m.container, "Make cover", "span"));
    expect(tile(m, 3).textContent).toContain("1 · cover");
    click(tile(m, 3));
    click(tile(m, 1));
    press(document.body, "Delete");
    api.savePageEdits.mockResolvedValue({ undoId: "7", kept: 3, deleted: 1, changedFiles: [], remap: [], chapterMap: [], warnings: [] });
    await act(async () => click(byText(m.container, "Save", "button")));
    expect(askConfirm).toHaveBeenCalledWith(expect.objectContaining({ title: "Delete 1 page?", okLabel: "Delete & save", danger: true }));
    expect(api.savePageEdits).toHaveBeenCalledWith(target, "sig1", [
      { id: 3, rotate: 0, chapter: 4 },
      { id: 0, rotate: 0, chapter: 4 },
      { id: 2, rotate: 0, chapter: 4 },
    ]);
    expect(onSaved).toHaveBeenCalledWith(expect.objectContaining({ undoId: "7" }));
  });

  it("keeps the edits and saves nothing when the delete confirm is cancelled", async () => {
    const { m } = await open(info(3), vi.fn(async () => false));
    mounted = m;
    click(tile(m, 0));
    press(document.body, "r");
    press(document.body, "Delete");
    await act(async () => click(byText(m.container, "Save", "button")));
    expect(api.savePageEdits).not.toHaveBeenCalled();
    expect(tile(m, 0).textContent).toContain("deleted");
  });

  it("shows the reason and no tools for a unit it cannot edit", async () => {
    const { m } = await open(info(2, { editable: false, reason: "Folders of images can't be edited yet." }));
    mounted = m;
    expect(m.container.textContent).toContain("Folders of images can't be edited yet.");
    expect([...m.container.querySelectorAll("button")].some((b) => b.textContent === "Save")).toBe(false);
    click(tile(m, 0));
    expect(m.container.querySelector(".pe-choice")).toBeNull();
  });

  it("names a chapter that loses all its pages", async () => {
    const i = info(3, { chapters: ["Vol 01", "Vol 02"], chapterFiles: [] });
    i.pages[2] = { ...i.pages[2], chapter: 1, chapterIndex: 5 };
    const { m } = await open(i);
    mounted = m;
    click(tile(m, 2));
    click(byText(m.container, "Move to ▾", "button"));
    click(byText(m.container, "Vol 01", "span"));
    expect(m.container.textContent).toContain("Saving removes Vol 02 — no pages left (they were moved or deleted). Undo brings it back.");
  });

  describe("on a long volume", () => {
    // A grid 1000 wide (7 columns of tiles) and 600 high; jsdom lays nothing out.
    const sizes = { clientWidth: 1000, clientHeight: 600 };
    beforeEach(() => {
      for (const [k, v] of Object.entries(sizes))
        Object.defineProperty(HTMLElement.prototype, k, {
          configurable: true,
          get(this: HTMLElement) {
            return this.classList.contains("pe-grid") ? v : 0;
          },
        });
    });
    // The element's own sizes (from Element) show through again.
    afterEach(() => Object.keys(sizes).forEach((k) => delete (HTMLElement.prototype as unknown as Record<string, unknown>)[k]));
    const shown = (m: Mounted) => [...m.container.querySelectorAll<HTMLElement>("[data-tile]")].map((e) => Number(e.dataset.tile));
    const pointer = (el: EventTarget, type: string, x: number, y: number) =>
      act(() => void el.dispatchEvent(new MouseEvent(type, { bubbles: true, clientX: x, clientY: y, button: 0 })));

    it("keeps only the rows near the view in the page and brings in others as it scrolls", async () => {
      const { m } = await open(info(600));
      mounted = m;
      expect(m.container.textContent).toContain("600 pages");
      expect(shown(m)).toEqual(Array.from({ length: 28 }, (_, k) => k));
      const grid = m.container.querySelector<HTMLElement>(".pe-grid")!;
      grid.scrollTop = 224 * 50;
      act(() => void grid.dispatchEvent(new Event("scroll")));
      expect(shown(m)).toContain(350);
      expect(shown(m)).not.toContain(0);
      expect(m.container.querySelector<HTMLElement>(".pe-rows")!.style.height).toBe(`${Math.ceil(600 / 7) * 224 - 12}px`);
    });

    it("chooses with a band and a shift-click tiles whose rows are not in the page", async () => {
      const { m } = await open(info(600));
      mounted = m;
      const grid = m.container.querySelector<HTMLElement>(".pe-grid")!;
      // From the right of the first row down to the seventh, past the first column.
      pointer(grid, "pointerdown", 950, 5);
      pointer(window, "pointermove", 130, 6 * 224 + 5);
      pointer(window, "pointerup", 130, 6 * 224 + 5);
      expect(m.container.textContent).toContain("42 selected");
      press(document.body, "Escape");
      click(tile(m, 0));
      grid.scrollTop = 224 * 50;
      act(() => void grid.dispatchEvent(new Event("scroll")));
      act(() => void tile(m, 360).dispatchEvent(new MouseEvent("click", { bubbles: true, shiftKey: true })));
      expect(m.container.textContent).toContain("361 selected");
    });
  });
});
