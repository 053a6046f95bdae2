// The interface-wide side of sharing: start-up, roots, the share events'
// notices, auto-off and sending a wanted item to a group member. It is the
// only owner of share notices.
import { libraryRoots } from "../library";
import { libraryList } from "../model/library";
import type { PushToast } from "../model/notices";
import type { ShareIncoming, ShareReceived, ShareSendItem, ShareTransfer } from "../model/wire";
import { hasBackend, sendSystemNotification } from "../platform";
import {
  AUTO_OFF_EVERY_MS,
  autoOffCheck,
  clock,
  failText,
  forgetDevice,
  isTrustedOffer,
  listenShare,
  markActivity,
  peers,
  record,
  respond,
  running,
  seriesItems,
  send,
  start,
  startUp,
  status,
  setRoots,
} from "./client";
import { CERT_CHANGED, itemWord, markedNumber, normalizeTitle } from "./text";

// What the shell lends the share client.
export type ShareShell = {
  view: () => string;
  focused: () => boolean;
  openShare: () => void;
  openLibrary: () => void;
  reloadReaderChapters: () => void;
  toast: PushToast;
};

let shell: ShareShell | null = null;
export const shareRetry = { count: 0, listeners: new Set<(n: number) => void>() };
function bumpRetry() {
  shareRetry.count += 1;
  for (const fn of [...shareRetry.listeners]) fn(shareRetry.count);
}

const startFailed = (e: unknown) => shell?.toast(failText(e), "error");

export async function onOffer(o: ShareIncoming): Promise<void> {
  markActivity();
  const s = shell;
  if (!s) return;
  const name = o.from?.name ?? "";
  const n = itemWord(o.items?.length ?? 0);
  if (isTrustedOffer(o)) {
    try {
      await respond(o.id, true);
      s.toast(`Receiving ${n} from ${name}.`, "info", 4200, { label: "View", onClick: s.openShare });
    } catch (e) {
      s.toast(failText(e), "error");
    }
    return;
  }
  const text = `${name} wants to send you ${n}.`;
  if (s.view() !== "share") s.toast(text, "info", 12000, { label: "Review", onClick: s.openShare });
  if (!s.focused()) void sendSystemNotification("shareOffer", "Varnel Share", text);
}

export function onReceived(r: ShareReceived): void {
  markActivity();
  const s = shell;
  if (!s) return;
  if (s.view() === "reader") s.reloadReaderChapters();
  bumpRetry();
  const count = r.count ?? 0;
  const name = r.from?.name;
  const text = count > 0 ? `Received ${itemWord(count)} from ${name || "another device"}.` : `Already had everything ${name || "they"} sent.`;
  s.toast(text, "success", 5200, { label: "Library", onClick: s.openLibrary });
}

// A send refused because the device's certificate changed offers to forget
// the one kept for it (and any trust in it), once per transfer.
const certToasted = new Set<string>();
export function onTransfer(t: ShareTransfer): void {
  markActivity();
  record({ kind: "transfer", rec: t });
  const s = shell;
  if (!s || t.status !== "failed" || !t.error?.includes(CERT_CHANGED) || certToasted.has(t.id)) return;
  certToasted.add(t.id);
  const forget = () =>
    void forgetDevice(t.peer).then(
      () => s.toast(`Forgot ${t.peer_name}. Send to it again to keep its new certificate.`, "info"),
      (e) => s.toast(failText(e), "error"),
    );
  s.toast(t.error, "error", undefined, { label: "Forget this device", onClick: forget });
}

// Starts the client once; the answer stops it.
export function startShareClient(lent: ShareShell): () => void {
  shell = lent;
  if (!hasBackend()) {
    return () => {
      shell = null;
    };
  }
  void startUp().then((s) => (s ? undefined : status().catch(() => undefined)));
  const offRoots = libraryList.onRootsChanged((roots) => void setRoots(roots));
  const offEvents = listenShare({
    offer: (o: ShareIncoming) => void onOffer(o),
    transfer: (t: ShareTransfer) => onTransfer(t),
    incoming: (i: ShareIncoming) => {
      markActivity();
      record({ kind: "incoming", rec: i });
    },
    received: (r: ShareReceived) => onReceived(r),
  });
  const timer = setInterval(() => {
    void autoOffCheck(() => shell?.view() === "share").then((msg) => {
      if (msg && shell) shell.toast(msg, "info", 9000, { label: "Turn on", onClick: () => void start().catch(startFailed) });
    });
  }, AUTO_OFF_EVERY_MS);
  return () => {
    clearInterval(timer);
    offRoots();
    offEvents();
    shell = null;
  };
}

// Opening Share from another screen with something picked.
export type ShareSeed = { path: string; title: string; nums: number[] | null; kind: "volume" | "chapter" };
export const pendingSeed: { seed: ShareSeed | null } = { seed: null };
export function openShareWith(seed: ShareSeed): void {
  pendingSeed.seed = seed;
  shell?.openShare();
  if (!running.get()) void start().catch(startFailed);
}

// The item a group member wants, sent to their device.
export type WantedItem = { item: { series: string; label: string }; device: string; name: string };

export function findWanted(items: readonly ShareSendItem[], label: string): ShareSendItem | undefined {
  const want = normalizeTitle(label);
  const exact = items.find((i) => normalizeTitle(i.label || i.name) === want);
  if (exact) return exact;
  const volumeMarked = /(?:vol(?:ume)?|v)\.?\s*\d/i.test(label);
  const kind = volumeMarked ? "volume" : "chapter";
  const n = markedNumber(label, kind);
  if (n === null) return undefined;
  return items.find((i) => i.kind === kind && markedNumber(i.label || i.name, kind) === n);
}

export async function sendWant(w: WantedItem): Promise<"unreachable" | "missing" | "sending"> {
  if (!hasBackend()) return "unreachable";
  const key = normalizeTitle(w.item.series);
  const series = libraryList.entries().find((s) => normalizeTitle(s.title) === key);
  if (!series?.path) return "missing";
  const items = await seriesItems(series.path, series.title).catch(() => [] as ShareSendItem[]);
  const item = findWanted(items, w.item.label);
  if (!item) return "missing";
  if (!running.get()) await start(undefined, libraryRoots()).catch(() => {});
  markActivity();
  let peer = null;
  for (let i = 0; i < 5 && !peer; i++) {
    peer = (await peers().catch(() => [])).find((p) => p.id === w.device) ?? null;
    if (!peer) await clock.sleep(1500);
  }
  if (!peer) return "unreachable";
  try {
    await send(peer.id, [item]);
  } catch {
    return "unreachable";
  }
  shell?.toast(`Sending ${item.label || item.name} to ${w.name}.`, "success", 4200, { label: "View", onClick: () => shell?.openShare() });
  return "sending";
}
