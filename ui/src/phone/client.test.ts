import { describe, expect, it, vi } from "vitest";

const sent: [string, unknown][] = [];
const waiting: (() => void)[] = [];
vi.mock("../platform", () => ({
  hasBackend: () => true,
  invoke: vi.fn(async (cmd: string, args: unknown) => {
    sent.push([cmd, args]);
    if (cmd === "opds_take_controls") throw new Error("Server down");
    if (cmd === "opds_set_activity") throw new Error("not running");
    await new Promise<void>((r) => waiting.push(r));
    return null;
  }),
}));

const { phoneClient } = await import("./client");
const settle = () => new Promise((r) => setTimeout(r, 0));

describe("the phone client", () => {
  it("sends one set of a kind at a time, the latest waiting value last, and never a stale one after it", async () => {
    void phoneClient.setTasks([{ id: "a" } as never]);
    void phoneClient.setTasks([{ id: "b" } as never]);
    void phoneClient.setTasks([{ id: "c" } as never]);
    void phoneClient.setTools({ t: 1 });
    await settle();
    expect(sent).toEqual([
      ["opds_set_tasks", { items: [{ id: "a" }] }],
      ["opds_set_tools", { tools: { t: 1 } }],
    ]);
    waiting.splice(0).forEach((r) => r());
    await settle();
    expect(sent.slice(2)).toEqual([["opds_set_tasks", { items: [{ id: "c" }] }]]);
    waiting.splice(0).forEach((r) => r());
    await settle();
    void phoneClient.setTasks([{ id: "d" } as never]);
    await settle();
    expect(sent.at(-1)).toEqual(["opds_set_tasks", { items: [{ id: "d" }] }]);
    waiting.splice(0).forEach((r) => r());
  });

  it("swallows failures: a failed set is forgotten, a failed take is empty", async () => {
    await expect(phoneClient.setActivity([])).resolves.toBeUndefined();
    await expect(phoneClient.takeControls()).resolves.toEqual([]);
  });
});
