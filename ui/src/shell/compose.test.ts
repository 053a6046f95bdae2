import { describe, expect, it } from "vitest";
import { DECLARED, Registry } from "../model/registry";
import { composeFeatures } from "./compose";

describe("the composition root", () => {
  it("provides every declared service and slot", () => {
    const r = new Registry();
    composeFeatures(r);
    expect(r.missing()).toEqual([]);
    for (const name of DECLARED) expect(r.get(name), name).toBeTruthy();
  });

  it("loads the features the reader and the Plugins screen place", async () => {
    const r = new Registry();
    composeFeatures(r);
    for (const name of ["readerTranslate", "readerLearn", "readerNarrator", "readerTogether"] as const) expect(typeof (await r.get(name)!()).use, name).toBe("function");
    const cards = await r.get("pluginCards")!();
    expect(cards.map((c) => c.id)).toEqual(["suwayomi", "mangatrelo", "narrator", "translate", "learn", "readtogether", "music", "tracking"]);
    for (const c of cards) expect(typeof c.Card, c.id).toBe("function");
  }, 60_000);

  it("names what nobody provides, and refuses a second provider", () => {
    const r = new Registry();
    r.provide("flowRunner", { saved: () => [], busy: () => false, start() {} });
    expect(r.missing()).not.toContain("flowRunner");
    expect(r.missing()).toContain("collections");
    expect(() => r.provide("flowRunner", { saved: () => [], busy: () => true, start() {} })).toThrow("flowRunner is provided twice");
  });
});
