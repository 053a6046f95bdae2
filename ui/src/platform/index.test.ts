import { describe, expect, it } from "vitest";
import { mapSchemeUrlFor } from "./index";

describe("mapSchemeUrlFor", () => {
  const base = "http://127.0.0.1:4242/m/0a1b/";
  const cases: [Parameters<typeof mapSchemeUrlFor>[0], string, string, string?][] = [
    ["loopback", "reader://localhost/?p=abc&c=0&pg=1", "/reader/?p=abc&c=0&pg=1"],
    ["loopback", "music://localhost/track?id=3", "/music/track?id=3"],
    ["loopback", "https://example.org/a.png", "https://example.org/a.png"],
    ["loopback", "reader://elsewhere/?p=abc", "reader://elsewhere/?p=abc"],
    ["desktop", "reader://localhost/?p=abc", "reader://localhost/?p=abc"],
    ["browser", "reader://localhost/?p=abc", "reader://localhost/?p=abc"],
    // The window's media player gets music over the host's local address.
    ["desktop", "music://localhost/?p=abc", base + "?p=abc", base],
    ["desktop", "music://localhost/art?p=abc", "music://localhost/art?p=abc", undefined],
    ["desktop", "reader://localhost/?p=abc", "reader://localhost/?p=abc", base],
  ];
  it.each(cases)("%s maps %s", (kind, url, want, musicBase) => {
    expect(mapSchemeUrlFor(kind, url, musicBase)).toBe(want);
  });
});
