// What the downloads take from features built elsewhere: the in-app
// notification log, system notifications and the account's download history.
import { logDownloadHistory as logToAccount } from "../account";
import { readRaw } from "../model/settings";
import { sendSystemNotification } from "../platform";
import { volumeSourcesOf as storedVolumeSources, withPlanChanges as applyChanges, type CatalogSeries as PlanSeries } from "./plans";
import type { CatalogSeries, VolumeSources } from "./records";

// The in-app notification log.
export { logNotification } from "../model/notificationLog";

export type NotifyKind = "downloadDone" | "downloadFailed" | "newChapters";

// The switches sendSystemNotification reads: absent or "1" is on.
export function notifyAllowed(kind: NotifyKind): boolean {
  const on = (key: string) => {
    const v = readRaw(key);
    return v === null || v === "1";
  };
  return on("varnel.notify.enabled") && on(`varnel.notify.${kind}`);
}

export function notifySystem(kind: NotifyKind, title: string, body: string): void {
  void sendSystemNotification(kind, title, body);
}

// The account's download log (nothing is kept while signed out).
export function logDownloadHistory(rec: { id: string; title: string; cover: string; volumes: number; chapters: number; at: number; raw: boolean }): void {
  void logToAccount(rec);
}

// Plan changes and volume sources, from the plan stores.
export function withPlanChanges(s: CatalogSeries): CatalogSeries {
  return applyChanges(s as unknown as PlanSeries) as unknown as CatalogSeries;
}
export function volumeSourcesOf(key: string): VolumeSources {
  return storedVolumeSources(key) as unknown as VolumeSources;
}
