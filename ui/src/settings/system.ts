// The backend's side of the system settings.
import type { ThumbCacheStats } from "../model/wire";
import { hasBackend, invoke } from "../platform";

// Whether closing the window hides it in the tray; a no-op without a backend.
export function sendCloseToTray(enabled: boolean): void {
  if (hasBackend()) invoke("set_close_to_tray", { enabled }).catch(() => {});
}

export function thumbCacheStats(): Promise<ThumbCacheStats> {
  return invoke("thumb_cache_stats");
}

export async function sendThumbCacheLimit(mb: number): Promise<void> {
  if (hasBackend()) await invoke("set_thumb_cache_limit", { mb }).catch(() => {});
}
