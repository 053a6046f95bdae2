import { beforeEach, describe, expect, it, vi } from "vitest";

const calls: [string, unknown][] = [];
const answers: Record<string, unknown> = {};
const listeners = new Map<string, (p: unknown) => void>();
const notified: unknown[] = [];
vi.mock("../platform", async () => {
  const { createNotifier } = await vi.importActual<typeof import("../platform/notify")>("../platform/notify");
  const plugin = vi.fn(async (name: string, cmd: string, args: unknown) => {
    if (cmd === "is_permission_granted") return true;
    notified.push([name, cmd, args]);
    return null;
  });
  return {
    hasBackend: () => true,
    // system notifications go through the shell's plug-in, granted here
    sendSystemNotification: createNotifier(plugin, () => true),
    errorText: (e: unknown) => (e instanceof Error ? e.message : String(e)),
    invoke: vi.fn(async (cmd: string, args: unknown) => {
      calls.push([cmd, args]);
      const a = answers[cmd];
      if (a instanceof Error) throw a;
      return typeof a === "function" ? (a as (x: unknown) => unknown)(args) : a;
    }),
    listen: vi.fn(async (event: string, fn: (p: unknown) => void) => {
      listeners.set(event, fn);
      return () => listeners.delete(event);
    }),
    plugin,
  };
});

const client = await import("./client");
const notices = await import("./notices");
const { shareKeys } = await import("./settings");
import type { ShareIncoming, ShareTransfer } from "../model/wire";

let now = 1_000_000;
client.clock.now = () => now;
client.clock.sleep = async () => {};

const transfer = (id: string, status: string, created: number): ShareTransfer => ({
  id,
  peer: "p1",
  peer_name: "Desk",
  peer_platform: "linux",
  items: [{ series: "S", kind: "volume", name: "v1.cbz", size: 5 }],
  status,
  bytes: 5,
  total: 5,
  current: "",
  done: 1,
  count: 1,
  error: "",
  created,
});
const offer = (over: Partial<ShareIncoming> = {}): ShareIncoming => ({
  id: "o1",
  from: { id: "dev1", name: "Studio", platform: "linux" },
  items: [
    { series: "S", kind: "volume", name: "a", size: 1 },
    { series: "S", kind: "volume", name: "b", size: 1 },
  ],
  status: "pending",
  received: [],
  skipped: [],
  bytes: 0,
  total: 2,
  created: 50,
  folders: [],
  peer_fp: "fp-a",
  ...over,
});

const toasts: unknown[][] = [];
const shell = {
  view: vi.fn(() => "library"),
  focused: vi.fn(() => true),
  openShare: vi.fn(),
  openLibrary: vi.fn(),
  reloadReaderChapters: vi.fn(),
  toast: vi.fn((...a: unknown[]) => toasts.push(a) && 1),
};

beforeEach(() => {
  localStorage.clear();
  calls.length = 0;
  toasts.length = 0;
  notified.length = 0;
  for (const k of Object.keys(answers)) delete answers[k];
  client.historyStore.set([]);
  client.running.set(false);
});

describe("history", () => {
  it("records finished records only, newest first, replacing by id, capped at 300", () => {
    client.record({ kind: "transfer", rec: transfer("t0", "sending", 10) });
    expect(client.historyStore.get()).toEqual([]);
    client.record({ kind: "incoming", rec: offer() });
    expect(client.historyStore.get()).toEqual([]);
    for (let i = 1; i <= 300; i++) client.record({ kind: "transfer", rec: transfer(`t${i}`, "done", 100 + i) });
    expect(client.historyStore.get()).toHaveLength(300);
    client.record({ kind: "transfer", rec: transfer("t301", "failed", 500) });
    const list = client.historyStore.get();
    expect(list).toHaveLength(300);
    expect(list[0].id).toBe("out:t301");
    expect(list.some((e) => e.id === "out:t1")).toBe(false);
    client.record({ kind: "transfer", rec: transfer("t301", "done", 500) });
    expect(client.historyStore.get().filter((e) => e.id === "out:t301").map((e) => e.status)).toEqual(["done"]);
    expect(shareKeys.history.get()).toHaveLength(300);
  });

  it("fills received entries from the offer and the clock when the time is 0", () => {
    const e = client.incomingEntry(offer({ status: "done", received: [0], skipped: [1], created: 0, folders: ["/lib/S"] }));
    expect(e).toMatchObject({ id: "in:o1", dir: "received", count: 2, delivered: 1, skipped: 1, at: now, folders: ["/lib/S"] });
    expect(client.transferEntry({ ...transfer("x", "done", 7), peer_platform: "" }).device).toEqual({ id: "p1", name: "Desk", platform: "" });
  });

  it("reads a damaged stored history as empty", () => {
    localStorage.setItem("varnel.share.history", "{not json");
    expect(shareKeys.history.get()).toEqual([]);
  });
});

describe("trusted senders", () => {
  it("auto-accepts only an offer carrying the pinned fingerprint", () => {
    client.trust("dev1", "Studio", true, "fp-a");
    expect(JSON.parse(localStorage.getItem("varnel.share.trusted")!)).toEqual({ dev1: "Studio" });
    expect(client.isTrustedOffer(offer())).toBe(true);
    expect(client.isTrustedOffer(offer({ peer_fp: "" }))).toBe(false);
    expect(client.isTrustedOffer(offer({ peer_fp: "fp-other" }))).toBe(false);
    client.trust("dev1", "", false);
    expect(client.isTrustedOffer(offer())).toBe(false);
    expect(client.trust("dev2", "", true)).toEqual({ dev2: "dev2" });
    expect(client.isTrustedOffer(offer({ from: { id: "dev2", name: "", platform: "" } }))).toBe(false);
  });

  it("answers a trusted offer at once and shows the card's toast for an impostor", async () => {
    const stop = notices.startShareClient(shell);
    client.trust("dev1", "Studio", true, "fp-a");
    answers.share_respond = offer({ status: "accepted" });
    await notices.onOffer(offer());
    expect(calls).toContainEqual(["share_respond", { id: "o1", accept: true }]);
    expect(toasts.at(-1)?.slice(0, 3)).toEqual(["Receiving 2 items from Studio.", "info", 4200]);
    calls.length = 0;
    shell.focused.mockReturnValueOnce(false);
    await notices.onOffer(offer({ id: "o2", peer_fp: "" }));
    await new Promise((r) => setTimeout(r, 0));
    expect(calls.some(([c]) => c === "share_respond")).toBe(false);
    expect(toasts.at(-1)?.slice(0, 3)).toEqual(["Studio wants to send you 2 items.", "info", 12000]);
    expect(notified).toEqual([["notification", "notify", { title: "Varnel Share", body: "Studio wants to send you 2 items." }]]);
    localStorage.setItem("varnel.notify.shareOffer", "0");
    shell.focused.mockReturnValueOnce(false);
    await notices.onOffer(offer({ id: "o3", peer_fp: "" }));
    await new Promise((r) => setTimeout(r, 0));
    expect(notified).toHaveLength(1);
    stop();
  });

  it("words the received notice", () => {
    const stop = notices.startShareClient(shell);
    shell.view.mockReturnValueOnce("reader");
    notices.onReceived({ count: 1, from: { name: "Desk" } });
    expect(shell.reloadReaderChapters).toHaveBeenCalledTimes(1);
    expect(toasts.at(-1)?.slice(0, 3)).toEqual(["Received 1 item from Desk.", "success", 5200]);
    notices.onReceived({ count: 0 });
    expect(toasts.at(-1)?.[0]).toBe("Already had everything they sent.");
    stop();
  });
});

describe("a changed certificate", () => {
  it("offers to forget the device once, which clears its kept certificate and the trust", async () => {
    const stop = notices.startShareClient(shell);
    client.trust("p1", "Desk", true, "fp-a");
    const error = "Desk isn't the device it says it is (its security certificate changed). Turn Share off and on there, then try again.";
    notices.onTransfer(transfer("t1", "sending", 1));
    notices.onTransfer({ ...transfer("t2", "failed", 2), error: "Couldn't reach Desk." });
    expect(toasts).toEqual([]);
    notices.onTransfer({ ...transfer("t1", "failed", 1), error });
    notices.onTransfer({ ...transfer("t1", "failed", 1), error });
    expect(toasts.map((t) => t.slice(0, 2))).toEqual([[error, "error"]]);
    const action = toasts[0][3] as { label: string; onClick: () => void };
    expect(action.label).toBe("Forget this device");
    answers.share_forget_device = true;
    action.onClick();
    await vi.waitFor(() => expect(toasts).toHaveLength(2));
    expect(calls).toContainEqual(["share_forget_device", { id: "p1" }]);
    expect(toasts[1].slice(0, 2)).toEqual(["Forgot Desk. Send to it again to keep its new certificate.", "info"]);
    expect(client.trustedStore.get()).toEqual({});
    expect(shareKeys.trustedPins.get()).toEqual({});
    stop();
  });
});

describe("auto-off", () => {
  it("turns sharing off after the set time without use, unless the screen or a transfer keeps it", async () => {
    answers.share_stop = { running: false };
    answers.share_transfers = [];
    answers.share_incoming = [];
    client.running.set(true);
    expect(await client.autoOffCheck(() => false)).toBeNull(); // never by default
    shareKeys.autoOffMinutes.set(15);
    now += 14 * 60_000;
    expect(await client.autoOffCheck(() => false)).toBeNull();
    now += 2 * 60_000;
    expect(await client.autoOffCheck(() => true)).toBeNull(); // the open screen counts as use
    now += 16 * 60_000;
    answers.share_transfers = [transfer("t", "sending", 1)];
    expect(await client.autoOffCheck(() => false)).toBeNull();
    now += 16 * 60_000;
    answers.share_transfers = new Error("down");
    answers.share_stop = new Error("busy");
    expect(await client.autoOffCheck(() => false)).toBeNull();
    expect(client.running.get()).toBe(true);
    answers.share_stop = { running: false };
    expect(await client.autoOffCheck(() => false)).toBe("Share turned off after 15 minutes without use.");
    expect(client.running.get()).toBe(false);
    expect(localStorage.getItem("varnel.share.enabled")).toBe("0");
  });
});

describe("commands", () => {
  it("starts with the stored name and roots, and stores what started", async () => {
    localStorage.setItem("varnel.share.name", "Den");
    localStorage.setItem("varnel.roots", JSON.stringify(["/lib", ""]));
    answers.share_start = (a: { name: string }) => ({ running: true, name: a.name, id: "me" });
    expect(await client.start()).toMatchObject({ running: true, name: "Den" });
    expect(calls[0]).toEqual(["share_start", { name: "Den", roots: ["/lib"] }]);
    expect(localStorage.getItem("varnel.share.enabled")).toBe("1");
    expect(client.running.get()).toBe(true);
    answers.share_status = { running: true, id: "me" };
    expect(await client.shareId()).toBe("me");
  });

  it("sends a wanted item to a member's device", async () => {
    const { libraryList } = await import("../model/library");
    libraryList.setEntries([{ id: "s", title: "Blue Harbór", path: "/lib/Blue Harbor" } as never]);
    answers.share_series_items = [
      { path: "/lib/Blue Harbor/Ch 5", series: "Blue Harbor", kind: "chapter", name: "Ch 5.cbz", label: "Ch 5", size: 1 },
      { path: "/lib/Blue Harbor/v2", series: "Blue Harbor", kind: "volume", name: "Vol 02.cbz", label: "Vol 02", size: 1 },
    ];
    answers.share_start = { running: true };
    answers.share_peers = [{ id: "m1", name: "Kai", platform: "ios", secure: true, pull: true }];
    answers.share_send = "t9";
    const stop = notices.startShareClient(shell);
    expect(await notices.sendWant({ item: { series: "blue harbor", label: "Volume 2" }, device: "m1", name: "Kai" })).toBe("sending");
    expect(calls.find(([c]) => c === "share_send")?.[1]).toMatchObject({ peerId: "m1", items: [{ name: "Vol 02.cbz" }] });
    expect(toasts.at(-1)?.[0]).toBe("Sending Vol 02 to Kai.");
    expect(await notices.sendWant({ item: { series: "Blue Harbor", label: "Extras" }, device: "m1", name: "Kai" })).toBe("missing");
    expect(await notices.sendWant({ item: { series: "Other", label: "Vol 1" }, device: "m1", name: "Kai" })).toBe("missing");
    expect(await notices.sendWant({ item: { series: "Blue Harbor", label: "ch 5" }, device: "gone", name: "Kai" })).toBe("unreachable");
    stop();
  });
});
