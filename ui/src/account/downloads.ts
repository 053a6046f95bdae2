// The download log: one record per finished download, kept by the account
// service, and the history list the Downloads screen shows.
import { sendWindowEvent, WindowEvents } from "../model/windowEvents";
import { deviceId } from "./client";
import { downloadRecord, type DownloadRecord } from "./logic";
import { accountRequest } from "./state";

type Request = typeof accountRequest;

let cache: DownloadRecord[] = [];

export function lastDownloadHistory(): DownloadRecord[] {
  return cache;
}

// Sent whether or not anyone is signed in; a failure (signed out too) is
// dropped and never sent later.
export async function logDownloadHistory(item: Record<string, unknown>, request: Request = accountRequest, device: () => Promise<string> = deviceId): Promise<void> {
  if (!item || !item.title) return;
  try {
    const rec = downloadRecord(item, await device(), Date.now());
    await request("/api/downloads", { method: "POST", body: JSON.stringify(rec) });
    sendWindowEvent(WindowEvents.downloadsLogged);
  } catch {
    // dropped
  }
}

export async function fetchDownloadHistory(request: Request = accountRequest): Promise<DownloadRecord[]> {
  try {
    const a = await request<{ items?: unknown }>("/api/downloads");
    cache = Array.isArray(a?.items) ? (a.items as DownloadRecord[]) : [];
  } catch {
    cache = [];
  }
  return cache;
}
