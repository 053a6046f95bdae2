// Asks the updater once at start (inside the desktop shell) and shows
// the update prompt when there is a newer version, or when the settings
// screen's check finds one.
import { useEffect, useRef, useState } from "react";
import { hostKind } from "../platform";
import { useShell } from "../model/context";
import { outcomeMessage, UpdatePrompt } from "./UpdatePrompt";
import { fetchUpdate, pendingUpdate, setPendingUpdate, updateFeed, type UpdateInfo } from "./updater";

let opener: ((u: UpdateInfo, answer: (message: string) => void, install: boolean) => void) | null = null;

// Opens the prompt; resolves with the prompt's closing message, the answer
// line of the manual check. `install` starts the download at once.
export function openUpdatePrompt(u: UpdateInfo, install = false): Promise<string> {
  return new Promise((resolve) => {
    if (opener) opener(u, resolve, install);
    else resolve(outcomeMessage("later", u.version));
  });
}

// Installs the pending update with the prompt's progress.
export function installPendingUpdate(): void {
  const u = pendingUpdate();
  if (u) void openUpdatePrompt(u, true);
}

export function UpdateHost() {
  const shell = useShell();
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  const [install, setInstall] = useState(false);
  // Who hears the closing message: the manual check, else a notice.
  const answer = useRef<((message: string) => void) | null>(null);
  useEffect(() => {
    opener = (u, reply, now) => {
      answer.current?.(outcomeMessage("later", u.version));
      answer.current = reply;
      setInstall(now);
      setUpdate(u);
    };
    // At start only with a feed set, as before; the manual check also asks
    // the build's own endpoint.
    const feed = updateFeed.get();
    if (hostKind === "desktop" && feed) {
      fetchUpdate(feed)
        .then((u) => {
          setPendingUpdate(u);
          if (u) setUpdate((open) => open ?? u);
        })
        .catch(() => {});
    }
    return () => {
      opener = null;
    };
  }, []);
  if (!update) return null;
  return (
    <UpdatePrompt
      key={`${update.version}${install ? ":install" : ""}`}
      update={update}
      autoStart={install}
      current={shell.appVersion}
      onClose={(o) => {
        if (o === "installed") setPendingUpdate(null);
        const message = outcomeMessage(o, update.version);
        const reply = answer.current;
        answer.current = null;
        if (reply) reply(message);
        else shell.push(message, o === "failed" ? "error" : "info");
        setUpdate(null);
      }}
    />
  );
}
