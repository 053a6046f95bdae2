// Operating-system notifications, through the shell's notification plug-in:
// only inside the desktop shell, only while `varnel.notify.enabled` and the
// kind's own `varnel.notify.<kind>` are on (absent or "1"), and only with
// permission, asked at most once per run. Never fails.
import { readRaw } from "../model/settings";

type Call = (name: string, cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

const isOn = (key: string) => {
  const v = readRaw(key);
  return v === null || v === "1";
};

export function createNotifier(call: Call, inShell: () => boolean) {
  let permission: Promise<boolean> | null = null;
  const granted = () =>
    (permission ??= (async () => {
      try {
        if ((await call("notification", "is_permission_granted")) === true) return true;
        return (await call("notification", "request_permission")) === "granted";
      } catch {
        return false;
      }
    })());
  return async function sendSystemNotification(kind: string, title?: string, body?: string): Promise<void> {
    try {
      if (!inShell() || !isOn("varnel.notify.enabled") || !isOn(`varnel.notify.${kind}`)) return;
      if (!(await granted())) return;
      await call("notification", "notify", { title: title || "Varnel", body: body ?? "" });
    } catch {
      // a notification that cannot be shown is not an error
    }
  };
}
