import { describe, expect, it } from "vitest";
import { changesHeading, noteItems, percentOf } from "./notes";

describe("release notes", () => {
  it("splits lines into items with optional bold leads", () => {
    expect(
      noteItems("• Reader: faster page turns\n\n- Fixed a crash on start\n* A: b\nhttp://x: y\nNo lead here\n" + "L".repeat(61) + ": too long"),
    ).toEqual([
      { lead: "Reader", text: "faster page turns" },
      { lead: null, text: "Fixed a crash on start" },
      { lead: null, text: "A: b" },
      { lead: null, text: "http://x: y" },
      { lead: null, text: "No lead here" },
      { lead: null, text: "L".repeat(61) + ": too long" },
    ]);
    expect([changesHeading(1), changesHeading(0), changesHeading(3)]).toEqual([
      "What's new · 1 change", "What's new · 0 changes", "What's new · 3 changes",
    ]);
  });
  it.each([
    [0, null, null], [0, 1000, 2], [10, 1000, 2], [500, 1000, 50], [1000, 1000, 100],
  ])("percent of %s / %s", (d, t, want) => expect(percentOf(d, t)).toBe(want));
});
