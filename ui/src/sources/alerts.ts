// System notifications of the downloads and the new-chapter checks, and the
// switches that allow them.
import { readRaw } from "../model/settings";
import { sendSystemNotification } from "../platform";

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
