import { describe, expect, it, vi } from "vitest";
import { act, mount } from "../testing";
import { createStore, useStoreAfterPaint, useStoreSlice } from "./store";

describe("createStore", () => {
  it("notifies on a new value only, and a failing subscriber stops neither the others nor the setter", () => {
    const s = createStore({ n: 1 });
    const seen: number[] = [];
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    s.subscribe(() => {
      throw new Error("broken reader");
    });
    const off = s.subscribe(() => seen.push(s.get().n));
    s.set((v) => ({ n: v.n + 1 }));
    s.set(s.get());
    off();
    s.set({ n: 9 });
    expect(seen).toEqual([2]);
    expect(s.get()).toEqual({ n: 9 });
    expect(error).toHaveBeenCalledTimes(2);
    error.mockRestore();
  });
});

describe("store hooks", () => {
  type Page = { page: number; chapter: number; label: string };

  it("a slice redraws only when one of its fields changes", () => {
    const s = createStore<Page>({ page: 0, chapter: 0, label: "Chapter 1" });
    const drawn: string[] = [];
    function Chapter() {
      const { chapter, label } = useStoreSlice(s, (v) => ({ chapter: v.chapter, label: v.label }));
      drawn.push(`${chapter}:${label}`);
      return null;
    }
    const m = mount(<Chapter />);
    act(() => s.set((v) => ({ ...v, page: 1 })));
    act(() => s.set((v) => ({ ...v, page: 2 })));
    act(() => s.set((v) => ({ ...v, chapter: 1, label: "Chapter 2" })));
    m.unmount();
    expect(drawn).toEqual(["0:Chapter 1", "1:Chapter 2"]);
  });

  it("the value after paint follows only once a frame has passed, once for several changes", async () => {
    vi.useFakeTimers();
    try {
      const s = createStore<Page>({ page: 0, chapter: 0, label: "" });
      const drawn: number[] = [];
      function Late() {
        drawn.push(useStoreAfterPaint(s).page);
        return null;
      }
      const m = mount(<Late />);
      await act(() => vi.advanceTimersByTimeAsync(20));
      act(() => s.set((v) => ({ ...v, page: 1 })));
      act(() => s.set((v) => ({ ...v, page: 2 })));
      expect(drawn.at(-1)).toBe(0);
      await act(() => vi.advanceTimersByTimeAsync(20));
      expect(drawn.at(-1)).toBe(2);
      expect(drawn).not.toContain(1);
      m.unmount();
    } finally {
      vi.useRealTimers();
    }
  });
});
