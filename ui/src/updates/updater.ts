// App updates through the program's updater: it reads the update manifest,
// downloads the package and checks its minisign signature; on Linux a
// checked package is kept in the cache folder, not installed. The feed
// address and the verification key are settings (empty: the build's own;
// no key is built in).
import { hasBackend, hostKind, invoke, listen, plugin } from "../platform";
import { textSetting } from "../model/settings";
import { createStore } from "../model/store";

export const updateFeed = textSetting("varnel.updates.feed");
// The minisign public key file (or its Base64) that signs release packages.
export const updateKey = textSetting("varnel.updates.publicKey");

export interface UpdateInfo {
  version: string;
  body: string;
  // The whole manifest; its optional `plugins` object feeds the plug-ins screen.
  rawJson: Record<string, unknown>;
}

type CallPlugin = <T>(name: string, cmd: string, args?: Record<string, unknown>) => Promise<T>;
type Listen = typeof listen;

export async function fetchUpdate(feed: string | null = updateFeed.get(), call: CallPlugin = plugin): Promise<UpdateInfo | null> {
  return call<UpdateInfo | null>("updater", "check", feed ? { endpoint: feed } : {});
}

export interface Progress {
  downloaded: number;
  total: number | null;
}

type DownloadEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished"; data: Record<string, never> };

// Downloads the update the last check found, reporting progress; resolves
// with where the checked package is kept, rejects with the reason a package
// was refused (nothing is kept then).
export async function downloadUpdate(
  onProgress: (p: Progress) => void,
  key: string | null = updateKey.get(),
  call: CallPlugin = plugin,
  on: Listen = listen,
): Promise<string> {
  let got = 0;
  let total: number | null = null;
  const stop = await on<DownloadEvent>("update:download", (e) => {
    if (e.event === "Started") {
      total = e.data.contentLength;
      onProgress({ downloaded: 0, total });
    } else if (e.event === "Progress") {
      got += e.data.chunkLength;
      onProgress({ downloaded: got, total });
    }
  });
  try {
    const { path } = await call<{ path: string }>("updater", "download_and_install", key ? { pubkey: key } : {});
    return path;
  } finally {
    stop();
  }
}

// Pending update found at start or by the manual check.
export const pendingUpdateStore = createStore<UpdateInfo | null>(null);
export const pendingUpdate = () => pendingUpdateStore.get();
export function setPendingUpdate(u: UpdateInfo | null): void {
  pendingUpdateStore.set(u);
}

// The manual check's answer line.
export async function checkForUpdates(
  openPrompt?: (u: UpdateInfo) => string | Promise<string>,
  call: CallPlugin = plugin,
): Promise<string> {
  if (hostKind !== "desktop" && call === plugin) return "Updates are available in the installed desktop app.";
  let pending: UpdateInfo | null;
  try {
    pending = await fetchUpdate(updateFeed.get(), call);
  } catch (err) {
    return `Could not check for updates: ${err instanceof Error ? err.message : String(err)}`;
  }
  setPendingUpdate(pending);
  if (!pending) return "Varnel is up to date.";
  return openPrompt ? await openPrompt(pending) : `Varnel ${pending.version} is ready — install it anytime from the banner or Settings.`;
}

// Shows the kept package in the file manager.
export function revealPackage(path: string): Promise<unknown> {
  return plugin("opener", "reveal", { path });
}

export async function restartApp(): Promise<unknown> {
  if (!hasBackend()) throw new Error("Restart Varnel yourself to open the new version.");
  return invoke("restart_app");
}

// The end-to-end tests set the pending update; a production build drops this.
if (import.meta.env.MODE !== "production" && typeof window !== "undefined")
  (window as unknown as { __varnelUpdates: unknown }).__varnelUpdates = { setPending: setPendingUpdate };
