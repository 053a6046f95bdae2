// What the downloads need of features built elsewhere, each in its least
// form behind one function its owner replaces: the in-app notification log,
// system notifications, the account's download history, plan changes and
// volume sources.
import { jsonSetting, readRaw, writeRaw } from "../model/settings";
import { plugin } from "../platform";
import type { CatalogSeries, VolumeSources } from "./records";

const LOG_KEY = "varnel.notifications.log";
const LOG_MAX = 120;

export function logNotification(type: string, fields: Record<string, unknown>): Record<string, unknown> {
  const rec = { id: `ev_${Date.now()}_${Math.random().toString(36).slice(2, 6).padEnd(4, "0")}`, at: Date.now(), type, ...fields };
  try {
    const v = JSON.parse(readRaw(LOG_KEY) ?? "[]") as unknown;
    const list = Array.isArray(v) ? v : [];
    writeRaw(LOG_KEY, JSON.stringify([rec, ...list].slice(0, LOG_MAX)));
  } catch {
    // the log is a courtesy
  }
  window.dispatchEvent(new Event("varnel:notifications"));
  return rec;
}

export type NotifyKind = "downloadDone" | "downloadFailed" | "newChapters";

export function notifyAllowed(kind: NotifyKind): boolean {
  return readRaw("varnel.notify.enabled") !== "0" && readRaw(`varnel.notify.${kind}`) !== "0";
}

export function notifySystem(kind: NotifyKind, title: string, body: string): void {
  if (!notifyAllowed(kind)) return;
  void plugin("notification", "notify", { title: title || "Varnel", body }).catch(() => {});
}

// Nobody is signed in until the account lands: nothing is logged.
export function logDownloadHistory(_rec: { id: string; title: string; cover: string; volumes: number; chapters: number; at: number; raw: boolean }): void {}

export interface HistoryRow {
  id: string;
  title: string;
  cover: string;
  volumes: number;
  chapters: number;
  at: number;
  raw: boolean;
  device: string;
}
export async function fetchDownloadHistory(): Promise<HistoryRow[]> {
  return [];
}

// The user's plan changes; the plan stores replace this.
export function withPlanChanges(s: CatalogSeries): CatalogSeries {
  return s;
}

const volumeSources = jsonSetting<Record<string, VolumeSources>>("varnel.downloads.volumeSources", () => ({}), (v) =>
  v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, VolumeSources>) : undefined,
);
export function volumeSourcesOf(key: string): VolumeSources {
  return volumeSources.get()[key] ?? {};
}
