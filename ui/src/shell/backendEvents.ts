// Window-wide backend events the shell answers: deep links, music commands
// and files opened from the system. The phone's reader commands have their
// one handler in the phone bridge.
import { useEffect } from "react";
import { shellHooks } from "../model/hooks";
import { hasBackend, listen, type Unlisten } from "../platform";

function useBackendListeners(subscribe: (on: (event: string, fn: (p: unknown) => void) => void) => void, deps: unknown[]) {
  useEffect(() => {
    if (!hasBackend()) return;
    let disposed = false;
    const offs: Unlisten[] = [];
    subscribe((event, fn) => {
      listen(event, fn).then((off) => (disposed ? off() : offs.push(off)));
    });
    return () => {
      disposed = true;
      offs.forEach((off) => off());
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- callers pass what `subscribe` depends on
  }, deps);
}

export function useWindowEvents({ opener }: { opener: { takeAndOpen(): Promise<void> } }): void {
  useBackendListeners((on) => {
    on("deep-link", (payload) => {
      const urls = Array.isArray(payload) ? payload : [];
      for (const u of urls) if (typeof u === "string") shellHooks.deepLink?.(u);
    });
    on("music:command", (payload) => shellHooks.music?.(payload));
    on("open-files", () => void opener.takeAndOpen());
  }, []);
}
