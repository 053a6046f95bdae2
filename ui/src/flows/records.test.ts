import { beforeEach, describe, expect, it } from "vitest";
import { FLOWS_KEY, migrateFlow, newFlow, newNode, readFlows, TEMPLATES, titleKey, type Flow } from "./records";

const shape = (f: Flow) => ({
  nodes: f.graph.nodes.map((n) => [n.data.blockType, n.position.x, n.position.y]),
  edges: f.graph.edges.map((e) => {
    const at = (id: string) => f.graph.nodes.findIndex((n) => n.id === id);
    return [at(e.source), at(e.target), e.sourceHandle ?? null];
  }),
});

beforeEach(() => localStorage.clear());

describe("migration on read", () => {
  it.each([
    [
      "steps with a wait that has no seconds",
      { id: "a", name: "A", steps: [{ type: "download", mangaId: 4 }, { id: "w", type: "wait" }] },
      { nodes: [["start", 60, 40], ["download", 60, 140], ["wait", 60, 240]], edges: [[0, 1, null], [1, 2, null]] },
    ],
    [
      "blocks with a condition wired by its true output",
      {
        id: "b",
        blocks: [
          { id: "1", group: "action", type: "download", params: {} },
          { id: "2", group: "condition", type: "folder_exists", params: { onFail: "skip" } },
          { id: "3", group: "action", type: "organize", params: { nameTemplate: "x" } },
        ],
      },
      { nodes: [["start", 60, 40], ["download", 60, 140], ["folder_exists", 60, 240], ["organize", 60, 340]], edges: [[0, 1, null], [1, 2, null], [2, 3, "true"]] },
    ],
    [
      "repeat children flattened after their block",
      { id: "c", blocks: [{ id: "r", group: "control", type: "repeat", params: { times: 2 }, children: [{ id: "m", group: "action", type: "metadata", params: {} }] }] },
      { nodes: [["start", 60, 40], ["repeat", 60, 140], ["metadata", 60, 240]], edges: [[0, 1, null], [1, 2, null]] },
    ],
    ["an empty graph and no old list", { id: "d", graph: { nodes: [], edges: [] } }, { nodes: [["start", 60, 40]], edges: [] }],
  ])("%s", (_, stored, expected) => {
    const f = migrateFlow(stored);
    expect(shape(f)).toEqual(expected);
    expect(f).not.toHaveProperty("steps");
    expect(f).not.toHaveProperty("blocks");
    expect(f.triggers).toEqual([{ type: "manual" }]);
    expect(f.targets).toEqual([]);
  });

  it("keeps the parameters of steps and blocks", () => {
    const f = migrateFlow({ steps: [{ type: "wait" }, { id: "s", type: "rename", template: "{title} x" }] });
    expect(f.graph.nodes[1].data.params).toEqual({ seconds: 300 });
    expect(f.graph.nodes[1].data.group).toBe("control");
    expect(f.graph.nodes[2].data.params).toEqual({ template: "{title} x" });
  });

  it("reads the store: not a list is no flows, a non-object flow stays", () => {
    localStorage.setItem(FLOWS_KEY, '{"a":1}');
    expect(readFlows()).toEqual([]);
    localStorage.setItem(FLOWS_KEY, "not json");
    expect(readFlows()).toEqual([]);
    localStorage.setItem(FLOWS_KEY, JSON.stringify([7, { id: "x", triggers: [{ type: "at_time", time: "03:00" }], targets: [{ title: "T" }] }]));
    const [a, b] = readFlows();
    expect(a).toBe(7);
    expect(b.triggers).toEqual([{ type: "at_time", time: "03:00" }]);
    expect(b.targets).toEqual([{ title: "T" }]);
    expect(shape(b).nodes).toEqual([["start", 60, 40]]);
  });
});

describe("templates", () => {
  it.each([
    ["download_organize", ["download", "organize"], [null, null]],
    ["full_pipeline", ["download", "optimize", "dedup", "organize"], [null, null, null, null]],
    ["tidy_library", ["folder_exists", "dedup", "organize", "metadata"], [null, "true", null, null]],
    ["overnight", ["download", "optimize", "organize"], [null, null, null]],
  ])("%s is a chain from Start", (key, types, handles) => {
    const t = TEMPLATES.find((x) => x.key === key)!;
    const f = t.build();
    expect(f.name).toBe(t.name);
    expect(shape(f).nodes).toEqual([["start", 80, 32], ...types.map((ty, i) => [ty, 80, 150 + 120 * i])]);
    expect(shape(f).edges).toEqual(handles.map((h, i) => [i, i + 1, h]));
  });

  it("carries the template's own settings", () => {
    const tidy = TEMPLATES.find((x) => x.key === "tidy_library")!.build();
    expect(tidy.graph.nodes[2].data.params).toEqual({ threshold: 5, exact: true, similar: true, del: true });
    const night = TEMPLATES.find((x) => x.key === "overnight")!.build();
    expect(night.triggers).toEqual([{ type: "manual" }, { type: "at_time", time: "03:00" }]);
    expect(night.betweenSeriesWaitSec).toBe(300);
    expect(night.maxTargets).toBe(5);
  });
});

describe("records", () => {
  it("makes flows, nodes and identifiers", () => {
    const f = newFlow();
    expect(f).toMatchObject({ name: "New flow", enabled: true, triggers: [{ type: "manual" }], targets: [], betweenSeriesWaitSec: 0 });
    expect(f.id).toMatch(/^flow_\d+_\d+$/);
    const n = newNode("bogus", { x: 1, y: 2 });
    expect(n).toMatchObject({ type: "flowNode", data: { blockType: "bogus", group: "action", params: {} } });
    expect(newNode("start", { x: 5, y: 6 }).id).toBe("start");
    expect(newNode("space_lt", { x: 0, y: 0 }).data.params).toEqual({ value: 5, onFail: "skip" });
  });

  it.each([
    ["Pokémon: Ｓｐｅｃｉａｌ", "pokemonspecial"],
    ["A/B: C?", "abc"],
    ["ＡＢＣ １２", "abc12"],
    ["", ""],
  ])("title key of %s is %s", (title, key) => expect(titleKey(title)).toBe(key));
});
