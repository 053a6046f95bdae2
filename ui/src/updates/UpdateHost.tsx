// Asks the release feed once at start (inside the desktop shell) and shows
// the update prompt when there is a newer version, or when the settings
// screen's check finds one.
import { useEffect, useState } from "react";
import { hostKind } from "../platform";
import { useShell } from "../shell/context";
import { outcomeMessage, UpdatePrompt } from "./UpdatePrompt";
import { fetchUpdate, setPendingUpdate, updateFeed, type UpdateInfo } from "./updater";

let opener: ((u: UpdateInfo) => void) | null = null;

// Opens the prompt; the answer line of the manual check.
export function openUpdatePrompt(u: UpdateInfo): string {
  opener?.(u);
  return `Varnel ${u.version} is available.`;
}

export function UpdateHost() {
  const shell = useShell();
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  useEffect(() => {
    opener = setUpdate;
    const feed = updateFeed.get();
    if (hostKind === "desktop" && feed) {
      fetchUpdate(shell.appVersion, feed)
        .then((u) => {
          setPendingUpdate(u);
          if (u) setUpdate(u);
        })
        .catch(() => {});
    }
    return () => {
      opener = null;
    };
    // once at start
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  if (!update) return null;
  return (
    <UpdatePrompt
      update={update}
      current={shell.appVersion}
      onClose={(o) => {
        if (o === "installed") setPendingUpdate(null);
        shell.push(outcomeMessage(o, update.version), o === "failed" ? "error" : "info");
        setUpdate(null);
      }}
    />
  );
}
