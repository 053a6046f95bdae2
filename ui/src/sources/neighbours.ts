// What the downloads need of features built elsewhere, each in its least
// form behind one function its owner replaces: the in-app notification log,
// system notifications and the account's download history.
import { readRaw, writeRaw } from "../model/settings";
import { plugin } from "../platform";
import { volumeSourcesOf as storedVolumeSources, withPlanChanges as applyChanges, type CatalogSeries as PlanSeries } from "./plans";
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

// Plan changes and volume sources, from the plan stores.
export function withPlanChanges(s: CatalogSeries): CatalogSeries {
  return applyChanges(s as unknown as PlanSeries) as unknown as CatalogSeries;
}
export function volumeSourcesOf(key: string): VolumeSources {
  return storedVolumeSources(key) as unknown as VolumeSources;
}
