import { describe, expect, it } from "vitest";
import { SECTIONS } from "./layout";
import { SECTION_ICONS } from "./icons";

describe("rail icons", () => {
  it("gives every section its own icon", () => {
    expect(Object.keys(SECTION_ICONS).sort()).toEqual([...SECTIONS].sort());
    expect(new Set(Object.values(SECTION_ICONS)).size).toBe(SECTIONS.length);
  });
});
