// The shell's start-up, in order: job stops, the program's version, the
// window's start state and the tray setting, the background translation
// queue, accessibility and its updates; leftovers of runs that were killed
// are cleaned up.
// The theme was applied before the first render.
import { useEffect } from "react";
import { setRequestsOpener } from "../catalog";
import { setRequestsOpening } from "../community";
import { registerDefaultJobStops } from "../jobs";
import { system } from "../model/keys";
import { onWindowEvent, WindowEvents } from "../model/windowEvents";
import { organize } from "../organize";
import { hasBackend, hostKind, plugin } from "../platform";
import { sendCloseToTray } from "../settings/system";
import { applyAccessibility } from "../theme/apply";
import { startTranslateQueue } from "../translate";

let jobStopsRegistered = false;
// Discover opens the Requests screen at a request, a new series or a fix.
setRequestsOpener(setRequestsOpening);

export function useStartup(setAppVersion: (v: string) => void): void {
  useEffect(() => {
    if (!jobStopsRegistered) {
      registerDefaultJobStops();
      jobStopsRegistered = true;
    }
    if (hostKind === "desktop") {
      plugin<string>("app", "version")
        .then((v) => typeof v === "string" && setAppVersion(v))
        .catch(() => {});
    }
    if (hasBackend()) {
      if (system.startMinimized.get() && hostKind === "desktop") plugin("window", "minimize").catch(() => {});
      sendCloseToTray(system.closeToTray.get());
      // What a run killed last time left behind is cleaned up now.
      void organize.recoverInterrupted();
    }
    startTranslateQueue();
    applyAccessibility();
    const offSynced = onWindowEvent(WindowEvents.settingsSynced, () => applyAccessibility());
    const motion = window.matchMedia?.("(prefers-reduced-motion: reduce)");
    const onMotion = () => applyAccessibility();
    motion?.addEventListener?.("change", onMotion);
    return () => {
      offSynced();
      motion?.removeEventListener?.("change", onMotion);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once at start
  }, []);
}
