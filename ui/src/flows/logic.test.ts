import { describe, expect, it } from "vitest";
import { addTarget, edgeLabel, nodeSummary, outputsOf, runStatusText, showsInView, wireOutput } from "./logic";
import { newFlow, newNode, type Flow, type FlowNode } from "./records";
import type { FlowRun } from "./engine";

const node = (type: string, params: Record<string, unknown> = {}): FlowNode => {
  const n = newNode(type, { x: 0, y: 0 });
  n.data.params = { ...n.data.params, ...params };
  return n;
};

describe("node cards", () => {
  it.each([
    ["wait", {}, "300s"],
    ["wait", { seconds: undefined }, "0s"],
    ["optimize", {}, "first profile"],
    ["optimize", { profileId: "p" }, "profile set"],
    ["dedup", { del: true }, "delete dups"],
    ["organize", {}, "default name"],
    ["rename", { template: "" }, "{title}"],
    ["move", {}, "no destination"],
    ["count_gt", {}, "chapters > 1"],
    ["size_gt", {}, "> 100 MB"],
    ["space_lt", {}, "free < 5 GB"],
    ["already_processed", {}, "if NOT processed"],
    ["repeat", {}, "× 2"],
    ["repeat_until", { test: "" }, "until …"],
    ["metadata", {}, ""],
  ])("%s %j reads %s", (type, params, summary) => expect(nodeSummary(node(type, params))).toBe(summary));

  it("names outputs and edges by kind", () => {
    expect(outputsOf(node("folder_exists")).map((o) => o.label)).toEqual(["If true", "If false"]);
    expect(outputsOf(node("repeat_until")).map((o) => o.handle)).toEqual(["loop", "done"]);
    expect(outputsOf(node("start"))).toEqual([{ handle: null, label: "Next step" }]);
    const c = node("folder_exists");
    const m = node("metadata");
    const nodes = [newNode("start", { x: 0, y: 0 }), c, m];
    expect(edgeLabel({ id: "e", source: "start", target: c.id }, nodes)).toBe("Start to Series is on disk");
    expect(edgeLabel({ id: "e", source: c.id, target: m.id, sourceHandle: "true" }, nodes)).toBe("Series is on disk (true) to Save metadata");
  });
});

describe("flow edits", () => {
  it("wiring an output replaces its edge, and nothing removes it", () => {
    const a = node("folder_exists");
    const b = node("metadata");
    const c = node("create_cbz");
    let f: Flow = { ...newFlow(), graph: { nodes: [newNode("start", { x: 0, y: 0 }), a, b, c], edges: [] } };
    f = wireOutput(f, a.id, "true", b.id);
    f = wireOutput(f, a.id, "false", b.id);
    f = wireOutput(f, a.id, "true", c.id);
    expect(f.graph.edges.map((e) => [e.sourceHandle, e.target])).toEqual([["false", b.id], ["true", c.id]]);
    f = wireOutput(f, a.id, "false", null);
    expect(f.graph.edges.map((e) => e.target)).toEqual([c.id]);
  });

  it("adds a series once per title key", () => {
    let f = addTarget(newFlow(), { title: "Pokémon", catalogId: null, path: "/p" });
    f = addTarget(f, { title: "POKEMON!", catalogId: "1", path: "" });
    expect(f.targets).toEqual([{ title: "Pokémon", catalogId: null, path: "/p" }]);
  });

  it.each([
    [{ status: "running", targetIndex: 0 }, "Series 1/2 · A"],
    [{ status: "waiting", targetIndex: 5 }, "Series 2/2"],
    [{ status: "paused", targetIndex: 0 }, "Paused"],
    [{ status: "done", targetIndex: 2 }, "Completed"],
    [{ status: "done", targetIndex: 2, failures: 1 }, "Completed"],
    [{ status: "done", targetIndex: 2, failures: 2 }, "Failed"],
    [{ status: "stopped", targetIndex: 1 }, "Stopped"],
  ])("the run panel reads %j as %s", (part, text) => {
    const run = { targets: [{ title: "A" }, { title: "B" }], ...part } as unknown as FlowRun;
    expect(runStatusText(run)).toBe(text);
  });
});

describe("a new node shows in the view", () => {
  // An 800 × 500 view; at zoom 0.5 with its corner at (-100, -50) it shows x -100…1500, y -50…950.
  const size = { width: 800, height: 500 };
  it.each([
    ["inside at zoom 1", { x: 0, y: 0, zoom: 1 }, { x: 300, y: 120 }, true],
    ["past the right edge", { x: 0, y: 0, zoom: 1 }, { x: 700, y: 120 }, false],
    ["above the top", { x: 0, y: 0, zoom: 1 }, { x: 300, y: -10 }, false],
    ["inside the margin only", { x: 0, y: 0, zoom: 1 }, { x: 10, y: 120 }, false],
    ["panned away", { x: -900, y: 0, zoom: 1 }, { x: 300, y: 120 }, false],
    ["zoomed out, inside", { x: 50, y: 25, zoom: 0.5 }, { x: 1200, y: 800 }, true],
    ["zoomed in, outside", { x: 0, y: 0, zoom: 2 }, { x: 300, y: 120 }, false],
  ])("%s", (_what, vp, at, want) => expect(showsInView(vp, size, at)).toBe(want));
});
