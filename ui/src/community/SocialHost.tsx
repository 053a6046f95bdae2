// Run by the shell: the reader profile and rankings dialogs, the follow
// notices while signed in, and the popular-search report of Discover.
import { useEffect } from "react";
import { useAccount } from "../account";
import { catalogState, idOf, setPopularSearchReport } from "../catalog";
import { logNotification } from "../model/notificationLog";
import type { PushToast } from "../model/notices";
import { readRaw, writeRaw } from "../model/settings";
import { useStore } from "../model/store";
import type { PaneView, ViewId } from "../model/views";
import { RankingsDialog } from "./RankingsDialog";
import { ReaderDialog } from "./ReaderProfile";
import { openReader, readers, setReadersNavigate } from "./readers";
import { checkFollowNotices, reportPopularSearch } from "./social";
import { followNotices, sendPopularSearch } from "./socialApi";
import { profileStore, setReaderSeries, useProfile } from "./state";
import "./profile.css";
import "./social.css";

export const NOTICES_EVERY_MS = 30 * 60_000;

// `reading`: the title of the series the reader shows, or null.
export function SocialHost({ push, view, navigate, reading }: { push: PushToast; view: PaneView; navigate(v: ViewId): void; reading: string | null }) {
  const { user } = useAccount();
  const { me } = useProfile();
  const { reader, rankings } = useStore(readers);
  const uid = user?.id ?? null;

  useEffect(() => setReadersNavigate(navigate), [navigate]);
  useEffect(() => setReaderSeries(reading), [reading]);

  useEffect(() => {
    setPopularSearchReport((query, id) => {
      const s = catalogState()
        .catalog()
        .find((x) => idOf(x) === id);
      reportPopularSearch({ id, title: s?.title ?? query }, sendPopularSearch);
    });
    return () => setPopularSearchReport(null);
  }, []);

  useEffect(() => {
    if (!uid) return;
    const check = () =>
      void checkFollowNotices({
        get: readRaw,
        set: writeRaw,
        load: followNotices,
        log: (type, fields) => logNotification(type, fields),
        toast: (text, action) => push(text, "info", 7000, { label: action.label, onClick: () => openReader(action.username) }),
        reloadProfile: () => void profileStore().reload(),
        now: Date.now,
      });
    check();
    const t = setInterval(check, NOTICES_EVERY_MS);
    return () => clearInterval(t);
  }, [uid, push]);

  const current = view === "blank" ? null : view;
  return (
    <>
      {rankings && <RankingsDialog first={rankings} ownName={me?.username ?? ""} onOpenReader={openReader} />}
      {reader && <ReaderDialog key="reader" username={reader} view={current} push={push} />}
    </>
  );
}
