import { describe, expect, it } from "vitest";
import { mapSchemeUrlFor } from "./index";

describe("mapSchemeUrlFor", () => {
  const cases: [Parameters<typeof mapSchemeUrlFor>[0], string, string][] = [
    ["loopback", "reader://localhost/?p=abc&c=0&pg=1", "/reader/?p=abc&c=0&pg=1"],
    ["loopback", "music://localhost/track?id=3", "/music/track?id=3"],
    ["loopback", "https://example.org/a.png", "https://example.org/a.png"],
    ["loopback", "reader://elsewhere/?p=abc", "reader://elsewhere/?p=abc"],
    ["desktop", "reader://localhost/?p=abc", "reader://localhost/?p=abc"],
    ["browser", "reader://localhost/?p=abc", "reader://localhost/?p=abc"],
  ];
  it.each(cases)("%s maps %s", (kind, url, want) => {
    expect(mapSchemeUrlFor(kind, url)).toBe(want);
  });
});
