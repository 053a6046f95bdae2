import { describe, expect, it, vi } from "vitest";
import { createStore } from "./store";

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
