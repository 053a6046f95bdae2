// App updates: a release feed, the version comparison and the signature
// check of a downloaded package. The feed address and the verification key
// are settings (no key is built in). A package cannot be installed from
// inside the program on Linux; the download is only checked and kept.
import { hasBackend, hostKind, invoke } from "../platform";
import { textSetting } from "../model/settings";

export const updateFeed = textSetting("varnel.updates.feed");
// SPKI public key (ECDSA P-256, base64) that signs release packages.
export const updateKey = textSetting("varnel.updates.publicKey");

export interface UpdateInfo {
  version: string;
  notes: string;
  url: string;
  signature: string;
}

export function compareVersions(a: string, b: string): number {
  const parts = (v: string) => v.replace(/^v/i, "").split(/[.+-]/).map((x) => (/^\d+$/.test(x) ? Number(x) : 0));
  const x = parts(a);
  const y = parts(b);
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const d = (x[i] ?? 0) - (y[i] ?? 0);
    if (d !== 0) return d < 0 ? -1 : 1;
  }
  return 0;
}

export async function fetchUpdate(current: string, feed: string, fetchFn: typeof fetch = fetch): Promise<UpdateInfo | null> {
  const res = await fetchFn(feed, { cache: "no-store" });
  if (!res.ok) throw new Error(`the release feed answered ${res.status}`);
  const f = (await res.json()) as Partial<UpdateInfo>;
  if (typeof f.version !== "string" || typeof f.url !== "string" || typeof f.signature !== "string")
    throw new Error("the release feed is not readable");
  if (compareVersions(f.version, current) <= 0) return null;
  return { version: f.version, notes: typeof f.notes === "string" ? f.notes : "", url: f.url, signature: f.signature };
}

function fromBase64(s: string): Uint8Array<ArrayBuffer> {
  const bin = atob(s.trim());
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

// True only when `signature` (base64, IEEE P1363 form) signs `data` with `keyB64`.
export async function verifyPackage(data: Uint8Array<ArrayBuffer>, signature: string, keyB64: string): Promise<boolean> {
  try {
    const key = await crypto.subtle.importKey("spki", fromBase64(keyB64), { name: "ECDSA", namedCurve: "P-256" }, false, ["verify"]);
    return await crypto.subtle.verify({ name: "ECDSA", hash: "SHA-256" }, key, fromBase64(signature), data);
  } catch {
    return false;
  }
}

export interface Progress {
  downloaded: number;
  total: number | null;
}

// Downloads the package, reporting progress, and refuses it unless the
// signature checks out against the configured key.
export async function downloadUpdate(
  u: UpdateInfo,
  onProgress: (p: Progress) => void,
  key: string | null = updateKey.get(),
  fetchFn: typeof fetch = fetch,
): Promise<Uint8Array<ArrayBuffer>> {
  if (!key) throw new Error("No update signing key is set, so the download can't be checked.");
  const res = await fetchFn(u.url);
  if (!res.ok || !res.body) throw new Error(`The download failed (${res.status}).`);
  const len = Number(res.headers.get("content-length"));
  const total = Number.isFinite(len) && len > 0 ? len : null;
  onProgress({ downloaded: 0, total });
  const reader = res.body.getReader();
  const chunks: Uint8Array[] = [];
  let got = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    chunks.push(value);
    got += value.length;
    onProgress({ downloaded: got, total });
  }
  const data = new Uint8Array(got);
  let at = 0;
  for (const c of chunks) {
    data.set(c, at);
    at += c.length;
  }
  if (!(await verifyPackage(data, u.signature, key))) throw new Error("The download's signature doesn't match, so it was refused.");
  return data;
}

// Pending update found at start or by the manual check.
let pending: UpdateInfo | null = null;
export const pendingUpdate = () => pending;
export function setPendingUpdate(u: UpdateInfo | null): void {
  pending = u;
}

// The manual check's answer line.
export async function checkForUpdates(current: string, openPrompt?: (u: UpdateInfo) => string | Promise<string>): Promise<string> {
  if (hostKind !== "desktop") return "Updates are available in the installed desktop app.";
  const feed = updateFeed.get();
  try {
    if (!feed) throw new Error("no release feed is set");
    pending = await fetchUpdate(current, feed);
  } catch (err) {
    return `Could not check for updates: ${err instanceof Error ? err.message : String(err)}`;
  }
  if (!pending) return "Varnel is up to date.";
  return openPrompt ? await openPrompt(pending) : `Varnel ${pending.version} is ready — install it anytime from the banner or Settings.`;
}

export async function restartApp(): Promise<unknown> {
  if (!hasBackend()) throw new Error("Restart Varnel yourself to open the new version.");
  return invoke("restart_app");
}
