// The share client: the share commands, the running flag, the activity
// clock, the history, the trusted senders and the auto-off check. Without
// the desktop program the lists are empty and a start fails.
import { libraryRoots } from "../library";
import { createStore } from "../model/store";
import type { ShareIncoming, SharePeer, ShareSendItem, ShareStatus, ShareTransfer, ShareOfferItem, ShareDevice } from "../model/wire";
import { hasBackend, invoke, listen, errorText } from "../platform";
import { shareKeys } from "./settings";
import { ACTIVE, FINISHED, autoOffMessage } from "./text";

export const NEEDS_DESKTOP = "Varnel Share needs the desktop app.";
const OFF: ShareStatus = { running: false };

// The clock and the pause are replaceable for tests.
export const clock = { now: () => Date.now(), sleep: (ms: number) => new Promise<void>((r) => setTimeout(r, ms)) };

export const running = createStore(false);
let lastActivity = clock.now();
export const markActivity = (): void => {
  lastActivity = clock.now();
};
export const sinceActivity = (): number => clock.now() - lastActivity;
running.subscribe(() => {
  if (running.get()) markActivity();
});

function took(s: ShareStatus): ShareStatus {
  running.set(s.running !== false);
  return s;
}

export async function start(name: string = shareKeys.name.get() ?? "", roots: string[] = libraryRoots()): Promise<ShareStatus> {
  if (!hasBackend()) throw new Error(NEEDS_DESKTOP);
  const s = took(await invoke("share_start", { name, roots }));
  shareKeys.enabled.set(true);
  shareKeys.name.set(s.name || name);
  return s;
}

export async function stop(): Promise<ShareStatus> {
  shareKeys.enabled.set(false);
  return took(hasBackend() ? await invoke("share_stop") : OFF);
}

export async function status(): Promise<ShareStatus> {
  return took(hasBackend() ? await invoke("share_status") : OFF);
}

export async function startUp(roots: string[] = libraryRoots()): Promise<ShareStatus | null> {
  if (!hasBackend() || !shareKeys.enabled.get()) return null;
  return start(shareKeys.name.get() ?? "", roots).catch(() => null);
}

export async function setRoots(roots: string[]): Promise<void> {
  if (hasBackend()) await invoke("share_set_roots", { roots }).catch(() => {});
}

export const peers = async (): Promise<SharePeer[]> => (hasBackend() ? invoke("share_peers") : []);
export const incoming = async (): Promise<ShareIncoming[]> => (hasBackend() ? invoke("share_incoming") : []);
export const transfers = async (): Promise<ShareTransfer[]> => (hasBackend() ? invoke("share_transfers") : []);
export const respond = (id: string, accept: boolean): Promise<ShareIncoming> => invoke("share_respond", { id, accept });
export const seriesItems = (path: string, title: string): Promise<ShareSendItem[]> => invoke("share_series_items", { path, title });
export const send = (peerId: string, items: ShareSendItem[]): Promise<string> => invoke("share_send", { peerId, items });
export const cancel = async (id: string): Promise<void> => {
  await invoke("share_cancel", { id });
};

export type ShareHandlers = Partial<Record<"peers" | "offer" | "incoming" | "transfer" | "received", (payload: never) => void>>;

// Subscribes each handler to "share:{name}"; the answer unsubscribes them all.
export function listenShare(handlers: ShareHandlers): () => void {
  if (!hasBackend()) return () => {};
  let gone = false;
  const offs: (() => void)[] = [];
  for (const [name, fn] of Object.entries(handlers)) {
    if (!fn) continue;
    void listen(`share:${name}`, fn as (p: unknown) => void).then(
      (off) => (gone ? off() : offs.push(off)),
      () => {},
    );
  }
  return () => {
    gone = true;
    offs.forEach((off) => off());
  };
}

// Trusted senders. Trust is kept with the certificate fingerprint the offer
// came with, and an offer auto-accepts only when it shows that same one.
export const trustedStore = createStore<Record<string, string>>(shareKeys.trusted.get());

export function trust(id: string, name: string, on: boolean, fingerprint = ""): Record<string, string> {
  const map = { ...shareKeys.trusted.get() };
  const pins = { ...shareKeys.trustedPins.get() };
  if (on) {
    map[id] = name || id;
    if (fingerprint) pins[id] = fingerprint;
    else delete pins[id];
  } else {
    delete map[id];
    delete pins[id];
  }
  shareKeys.trusted.set(map);
  shareKeys.trustedPins.set(pins);
  trustedStore.set(map);
  return map;
}

export function isTrustedOffer(o: Pick<ShareIncoming, "from" | "peer_fp">): boolean {
  const id = o.from?.id;
  if (!id || !(id in shareKeys.trusted.get())) return false;
  const pin = shareKeys.trustedPins.get()[id];
  return !!pin && !!o.peer_fp && pin === o.peer_fp;
}

// Clears the kept certificate of a device and any trust in it.
export async function forgetDevice(id: string): Promise<void> {
  await invoke("share_forget_device", { id });
  trust(id, "", false);
}

// History of finished sends and receives, newest first, at most 300.
export type HistoryEntry = {
  id: string;
  dir: "sent" | "received";
  status: string;
  device: Partial<ShareDevice>;
  items: ShareOfferItem[];
  total: number;
  count: number;
  delivered: number;
  skipped?: number;
  error: string;
  at: number;
  folders: string[];
};
export const HISTORY_CAP = 300;

export const historyStore = createStore<HistoryEntry[]>(shareKeys.history.get() as HistoryEntry[]);

const at = (created: number | undefined, now: number) => (created ? created * 1000 : now);

export function transferEntry(t: ShareTransfer, now = clock.now()): HistoryEntry {
  return {
    id: `out:${t.id}`,
    dir: "sent",
    status: t.status,
    device: { id: t.peer, name: t.peer_name, platform: t.peer_platform || "" },
    items: t.items ?? [],
    total: t.total || 0,
    count: t.count || 0,
    delivered: t.done || 0,
    error: t.error || "",
    at: at(t.created, now),
    folders: [],
  };
}

export function incomingEntry(i: ShareIncoming, now = clock.now()): HistoryEntry {
  return {
    id: `in:${i.id}`,
    dir: "received",
    status: i.status,
    device: i.from ?? {},
    items: i.items ?? [],
    total: i.total || 0,
    count: (i.items ?? []).length,
    delivered: (i.received ?? []).length,
    skipped: (i.skipped ?? []).length,
    error: "",
    at: at(i.created, now),
    folders: i.folders ?? [],
  };
}

// Adds an entry to a history list, replacing one with its id.
export function withEntry(list: readonly HistoryEntry[], e: HistoryEntry): HistoryEntry[] {
  return [...list.filter((x) => x.id !== e.id), e].sort((a, b) => b.at - a.at).slice(0, HISTORY_CAP);
}

function saveHistory(list: HistoryEntry[]): void {
  shareKeys.history.set(list);
  historyStore.set(list);
}

export function record(r: { kind: "transfer"; rec: ShareTransfer } | { kind: "incoming"; rec: ShareIncoming }): void {
  if (!FINISHED.has(r.rec.status)) return;
  const e = r.kind === "transfer" ? transferEntry(r.rec) : incomingEntry(r.rec);
  saveHistory(withEntry(shareKeys.history.get() as HistoryEntry[], e));
}

export const clearHistory = (): void => saveHistory([]);
export const removeHistory = (id: string): void => saveHistory(historyStore.get().filter((e) => e.id !== id));

// One auto-off check. Answers the message shown when sharing was turned off.
export async function autoOffCheck(shareShown: () => boolean): Promise<string | null> {
  const minutes = shareKeys.autoOffMinutes.get();
  if (!minutes || !running.get()) return null;
  if (shareShown()) {
    markActivity();
    return null;
  }
  if (sinceActivity() < minutes * 60_000) return null;
  const [t, i] = await Promise.all([transfers().catch(() => []), incoming().catch(() => [])]);
  if ([...t, ...i].some((r) => ACTIVE.has(r.status))) {
    markActivity();
    return null;
  }
  try {
    await stop();
  } catch {
    return null;
  }
  return autoOffMessage(minutes);
}

export const AUTO_OFF_EVERY_MS = 30_000;

// This device's share id, starting sharing when it is off.
export async function shareId(): Promise<string> {
  if (!hasBackend()) return "";
  if (!running.get()) await start().catch(() => {});
  markActivity();
  return (await status()).id ?? "";
}

export const failText = (e: unknown): string => errorText(e);
