// The interface-wide side of the Suwayomi server: the idle timer that turns
// the managed server off, the notices of a wake, and the account's sign-in
// and sign-out. It runs while the interface does.
import { addSignInEffect } from "../account";
import type { PushToast } from "../model/notices";
import { onWindowEvent, WindowEvents } from "../model/windowEvents";
import { hasBackend } from "../platform";
import { listSources, ping, search, startIfInstalled, stopManaged } from "./api";
import { IDLE_CHECK_MS, idleSpan, idleTick, onWake } from "./gate";

export interface SuwayomiShell {
  view(): string;
  toast: PushToast;
  dismiss(id: number): void;
  openPlugins(): void;
}

export const STARTING_TEXT = "Starting Suwayomi…";
export const WAKE_FAILED_TEXT = "Suwayomi didn't start. Try again from Plugins.";
export const idleStoppedText = (m: number): string => `Suwayomi turned off after ${idleSpan(m)} without use. It starts again when needed.`;

export function startSuwayomiService(shell: SuwayomiShell): () => void {
  if (!hasBackend()) return () => {};
  // The end-to-end tests call the layer; a production build drops this.
  if (import.meta.env.MODE !== "production")
    Object.assign(((window as unknown as { __varnelSources?: object }).__varnelSources ??= {}), { ping, listSources, search });
  let startingToast: number | null = null;
  const offWake = onWake((starting, ok) => {
    if (starting) {
      startingToast = shell.toast(STARTING_TEXT, "info", 0);
      return;
    }
    if (startingToast !== null) shell.dismiss(startingToast);
    startingToast = null;
    if (!ok) shell.toast(WAKE_FAILED_TEXT, "error", 9000, { label: "Plugins", onClick: shell.openPlugins });
  });
  const timer = setInterval(() => {
    void idleTick(shell.view() === "plugins").then((m) => {
      if (m !== null) shell.toast(idleStoppedText(m), "info", 7000);
    });
  }, IDLE_CHECK_MS);
  const offSignout = onWindowEvent(WindowEvents.signout, () => void stopManaged());
  // Signing in (a remembered sign-in at start too) starts the installed server.
  const offSignIn = addSignInEffect({ signedIn: () => void startIfInstalled() });
  return () => {
    offWake();
    clearInterval(timer);
    offSignout();
    offSignIn();
  };
}
