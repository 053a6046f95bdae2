import { afterAll, describe, expect, it, vi } from "vitest";
import { FLOWS_KEY } from "./records";
import { flowEngine, flowRunner, runFlowById, startFlowEngine } from "./root";

vi.useFakeTimers();
afterAll(() => {
  flowEngine()?.dispose();
  vi.useRealTimers();
});

describe("the engine of the interface root", () => {
  const wait = { id: "w", type: "flowNode", position: { x: 0, y: 0 }, data: { blockType: "wait", group: "control", params: { seconds: 600 } } };
  const stored = {
    id: "flow_7",
    name: "Nightly",
    graph: { nodes: [{ id: "start", type: "flowNode", position: { x: 0, y: 0 }, data: { blockType: "start", group: "trigger", params: {} } }, wait], edges: [{ id: "e", source: "start", target: "w" }] },
    targets: [{ title: "Own", catalogId: null, path: "" }],
  };

  it("is made once, and runs stored flows by id for the phone", () => {
    localStorage.setItem(FLOWS_KEY, JSON.stringify([stored]));
    const toasts: string[] = [];
    const engine = startFlowEngine(() => {});
    expect(startFlowEngine((m) => toasts.push(m))).toBe(engine);
    expect(runFlowById("nope")).toBe(false);
    expect(toasts).toEqual(["That flow no longer exists."]);
    flowRunner.start({ id: "flow_7" }, [{ title: "Picked", id: "c9", path: "/lib/Picked" }], "manual");
    expect(engine.run?.flowName).toBe("Nightly");
    expect(engine.run?.targets).toEqual([{ title: "Picked", catalogId: "c9", path: "/lib/Picked" }]);
    expect(flowRunner.busy()).toBe(true);
  });
});
