import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { ShareIncoming } from "../model/wire";
import { onOffer, startShareClient } from "./notices";

const notes: unknown[] = [];
beforeEach(() => {
  localStorage.clear();
  notes.length = 0;
  window.__varnelPlugins = {
    "notification.is_permission_granted": () => true,
    "notification.notify": (args) => void notes.push(args),
  };
});
afterEach(() => {
  delete window.__varnelPlugins;
});

const offer = { id: "o1", from: { id: "dev", name: "Laptop" }, items: [{}, {}] } as unknown as ShareIncoming;
const shell = (focused: boolean) => ({
  view: () => "library",
  focused: () => focused,
  openShare: () => {},
  openLibrary: () => {},
  reloadReaderChapters: () => {},
  toast: () => 0,
});

describe("a share offer's system notification", () => {
  it.each<[string, boolean, Record<string, string>, number]>([
    ["sent while the window is in the background", false, {}, 1],
    ["not sent while the window has the focus", true, {}, 0],
    ["not sent with share offers switched off", false, { "varnel.notify.shareOffer": "0" }, 0],
  ])("%s", async (_name, focused, keys, sent) => {
    for (const [k, v] of Object.entries(keys)) localStorage.setItem(k, v);
    const stop = startShareClient(shell(focused));
    await onOffer(offer);
    await new Promise((r) => setTimeout(r, 0));
    expect(notes).toHaveLength(sent);
    if (sent) expect(notes[0]).toEqual({ title: "Varnel Share", body: "Laptop wants to send you 2 items." });
    stop();
  });
});
