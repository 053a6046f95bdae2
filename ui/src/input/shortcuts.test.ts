import { describe, expect, it } from "vitest";
import { shortcutFor } from "./shortcuts";

const k = (key: string, m: Partial<{ ctrlKey: boolean; metaKey: boolean; altKey: boolean }> = {}) => ({
  key, ctrlKey: false, metaKey: false, altKey: false, ...m,
});

describe("keyboard shortcuts", () => {
  it.each([
    // key, in a text field, mac, reader shown, result
    [k("1"), false, false, false, { kind: "view", view: "library" }],
    [k("5"), false, false, false, { kind: "view", view: "settings" }],
    [k("1"), true, false, false, null],
    [k("/"), true, false, false, null],
    [k("Escape"), true, false, false, { kind: "blur" }],
    [k("/"), false, false, false, { kind: "search" }],
    [k("f", { ctrlKey: true }), false, false, false, { kind: "search" }],
    [k("F", { metaKey: true }), false, true, false, { kind: "search" }],
    [k("f", { metaKey: true }), false, false, false, null],
    [k(",", { ctrlKey: true }), false, false, false, { kind: "settings" }],
    [k("w", { metaKey: true }), false, true, false, { kind: "close" }],
    [k("w", { ctrlKey: true }), false, false, false, null],
    [k("1", { ctrlKey: true }), false, false, false, null],
    [k("1", { altKey: true }), false, false, false, null],
    [k("1"), false, false, true, null],
    [k("6"), false, false, false, null],
  ])("%j in text %s mac %s reader %s", (e, inText, mac, reader, want) =>
    expect(shortcutFor(e, inText as boolean, mac as boolean, reader as boolean)).toEqual(want),
  );
});
