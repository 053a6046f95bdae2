import { beforeEach, describe, expect, it } from "vitest";
import { createNotifier } from "./notify";

beforeEach(() => localStorage.clear());

function setup(answers: { granted?: unknown; request?: unknown; fail?: boolean } = {}, inShell = true) {
  const calls: string[] = [];
  const send = createNotifier(async (name, cmd, args) => {
    calls.push(`${name}.${cmd}${args ? ` ${JSON.stringify(args)}` : ""}`);
    if (answers.fail) throw new Error("no plug-in");
    if (cmd === "is_permission_granted") return answers.granted ?? true;
    if (cmd === "request_permission") return answers.request ?? "granted";
    return null;
  }, () => inShell);
  return { send, calls, notes: () => calls.filter((c) => c.startsWith("notification.notify")) };
}

describe("sendSystemNotification", () => {
  it.each<[string, Record<string, string>, number]>([
    ["keys absent", {}, 1],
    ["the kind off", { "varnel.notify.newChapters": "0" }, 0],
    ["the kind at an odd value", { "varnel.notify.newChapters": "yes" }, 0],
    ["notifications off", { "varnel.notify.enabled": "0" }, 0],
    ["both explicitly on", { "varnel.notify.enabled": "1", "varnel.notify.newChapters": "1" }, 1],
  ])("%s", async (_name, keys, sent) => {
    for (const [k, v] of Object.entries(keys)) localStorage.setItem(k, v);
    const { send, notes } = setup();
    await send("newChapters", "3 new chapters");
    expect(notes()).toHaveLength(sent);
  });

  it("titles default to Varnel and the body to empty", async () => {
    const { send, notes } = setup();
    await send("downloadDone");
    expect(notes()).toEqual(['notification.notify {"title":"Varnel","body":""}']);
  });

  it("asks for permission once per run; a refusal or a failure counts as denied and never throws", async () => {
    const denied = setup({ granted: false, request: "denied" });
    await denied.send("shareOffer", "A");
    await denied.send("shareOffer", "B");
    expect(denied.calls.filter((c) => c.includes("request_permission"))).toHaveLength(1);
    expect(denied.notes()).toEqual([]);
    const broken = setup({ fail: true });
    await expect(broken.send("shareOffer", "A")).resolves.toBeUndefined();
  });

  it("does nothing outside the shell", async () => {
    const { send, calls } = setup({}, false);
    await send("translateDone", "Done");
    expect(calls).toEqual([]);
  });
});
