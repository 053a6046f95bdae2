// Run by the shell while the own profile is loaded: the two introductions
// and the celebration of badges new on this device.
import { profileNotice } from "./logic";
import { useEffect, useRef, useState } from "react";
import type { PushToast } from "../model/notices";
import { readRaw, writeRaw } from "../model/settings";
import { ANNOUNCED_KEY, newBadges, NOTICED_KEY, type Badge } from "./badges";
import { unlockAudio } from "./chime";
import { Celebration } from "./Celebration";
import { useProfile } from "./state";

// Sets a flag and says whether storage kept it.
function flag(key: string): boolean {
  writeRaw(key, "1");
  return readRaw(key) === "1";
}

export function BadgeHost({ push, openProfile }: { push: PushToast; openProfile(): void }) {
  const { me } = useProfile();
  const [list, setList] = useState<Badge[]>([]);
  const lastIds = useRef<string | null>(null);
  const first = useRef(true);

  useEffect(() => unlockAudio(), []);

  useEffect(() => {
    if (!me) {
      first.current = true;
      lastIds.current = null;
      return;
    }
    if (first.current) {
      first.current = false;
      if (readRaw(NOTICED_KEY) !== "1" && flag(NOTICED_KEY)) {
        if (me.badges) writeRaw(ANNOUNCED_KEY, "1");
        const text = profileNotice(!!me.settings?.public, !!me.badges);
        push(text, "info", 12000, { label: "Open profile", onClick: openProfile });
      }
    }
    if (!me.badges) return;
    const ids = Object.keys(me.badges).sort().join(",");
    if (ids === lastIds.current) return;
    lastIds.current = ids;
    const fresh = newBadges(me.badges);
    if (readRaw(ANNOUNCED_KEY) !== "1") {
      if (!flag(ANNOUNCED_KEY)) return;
      const n = Object.keys(me.badges).length;
      const text =
        n > 0
          ? `Profiles now have badges, and you already have ${n}. See which ones, and what else you can earn.`
          : "Profiles now have badges. Earn them by reading, adding to the catalog and supporting Varnel.";
      push(text, "info", 12000, { label: "See badges", onClick: openProfile });
      return;
    }
    if (fresh.length) setList(fresh);
  }, [me, push, openProfile]);

  if (!list.length) return null;
  return <Celebration badges={list} onSeeBadges={openProfile} onDone={() => setList([])} />;
}
