// Window-wide backend events the shell answers: deep links, the phone's
// remote commands, music commands and files opened from the system.
import { useEffect, type MutableRefObject } from "react";
import type { PendingOpen, Shell } from "../model/context";
import { READER_ACTIONS, shellHooks, type RemoteCommand } from "../model/hooks";
import { libraryList } from "../model/library";
import { readingView, type Layout } from "../model/views";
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

export function useWindowEvents({
  shellRef,
  layoutRef,
  opener,
  setPendingOpen,
}: {
  shellRef: MutableRefObject<Shell>;
  layoutRef: MutableRefObject<Layout>;
  opener: { takeAndOpen(): Promise<void> };
  setPendingOpen(p: PendingOpen): void;
}): void {
  useBackendListeners((on) => {
    on("deep-link", (payload) => {
      const urls = Array.isArray(payload) ? payload : [];
      for (const u of urls) if (typeof u === "string") shellHooks.deepLink?.(u);
    });
    on("remote:command", (payload) => {
      const cmd = payload as RemoteCommand;
      if (!cmd || typeof cmd.action !== "string") return;
      if (cmd.action === "open") {
        const id = typeof cmd.id === "string" ? cmd.id : typeof cmd.value === "string" ? cmd.value : "";
        const entry = libraryList.entries().find((e) => e.id === id);
        if (!entry) shellRef.current.push("That series isn't in this library anymore.", "error");
        else {
          shellRef.current.openSeries(entry);
          setPendingOpen({ path: entry.path, volN: null, chapterIndex: null, fromFile: false });
        }
        return;
      }
      if (!READER_ACTIONS.has(cmd.action)) return;
      if (cmd.action !== "autoTurnSecs" && readingView(layoutRef.current) !== "reader") return;
      shellHooks.reader?.(cmd);
    });
    on("music:command", (payload) => shellHooks.music?.(payload));
    on("open-files", () => void opener.takeAndOpen());
  }, []);
}
