// The backend's two presence commands and the window's visibility. Without
// a backend nothing is sent and the status reads not connected.
import type { PresenceStatus } from "../model/wire";
import { hasBackend, hostKind, invoke, plugin } from "../platform";
import type { DiscordActivity } from "./logic";

export type { PresenceStatus };

export async function sendPresence(activity: DiscordActivity | null): Promise<void> {
  if (!hasBackend()) return;
  await invoke("discord_presence_set", { activity });
}

export const UNKNOWN_STATUS: PresenceStatus = { configured: true, connected: false };

export async function presenceStatus(): Promise<PresenceStatus> {
  if (!hasBackend()) return { configured: true, connected: false };
  return invoke("discord_presence_status");
}

// False while the window is hidden (to the tray, or the page in the background).
export async function windowVisible(): Promise<boolean> {
  if (typeof document !== "undefined" && document.visibilityState === "hidden") return false;
  if (hostKind !== "desktop") return true;
  try {
    return (await plugin<boolean>("window", "is_visible")) !== false;
  } catch {
    return true;
  }
}
