// Read Together in the reader: its top-bar button, the room's overlays,
// drawing, stream and chat, and the side panel. The room follows the
// reader's place and turns its pages.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { signInLayer, useAccount } from "../account";
import { normalizeTitle } from "../catalog";
import { openReader, useProfile } from "../community";
import { useShell } from "../model/context";
import { useLibraryList } from "../model/library";
import { pluginSwitch } from "../model/plugins";
import type { ReaderFeature, TranslatedContext } from "../model/services";
import { useStore } from "../model/store";
import { sendWant, shareId, shareRetry } from "../share";
import { getVolume, haveOf, lookUpVolumeCovers, useDownloadItems } from "../sources";
import { DrawOverlay, DrawToolbar, useDrawState } from "./DrawOverlay";
import { useAutoRequests } from "./entry";
import { streamingSupported } from "./stream";
import { StreamView, useStreamHost } from "./StreamView";
import { volumeOf as volumeNumberOf } from "./text";
import { ChatFloats, TogetherButton, TogetherOverlays, TogetherPanel, useUnread } from "./TogetherPanel";
import { mutedSetting, useTogether } from "./useTogether";

const NAME_KEY = "varnel.together.name";

function useTogetherPart(c: TranslatedContext) {
  const shell = useShell();
  const ctl = c.controller;
  const { title, chapterLabel } = c;
  const at = c.chapter;
  const page = Math.max(0, c.page);
  const [name, setNameState] = useState(() => localStorage.getItem(NAME_KEY) ?? "");
  const setName = (n: string) => {
    const v = n.slice(0, 32);
    setNameState(v);
    localStorage.setItem(NAME_KEY, v.trim());
  };
  const account = useAccount();
  const profile = useProfile();
  const identity = profile.me?.username ?? "";
  const pluginOn = useStore(pluginSwitch("readtogether"));
  const on = c.active && !!c.series && pluginOn;
  const downloads = useDownloadItems();
  const [shareBumps, setShareBumps] = useState(shareRetry.count);
  useEffect(() => {
    const fn = (n: number) => setShareBumps(n);
    shareRetry.listeners.add(fn);
    return () => void shareRetry.listeners.delete(fn);
  }, []);
  const finished = downloads.filter((d) => d.status === "done").length;
  const together = useTogether(
    on,
    {
      position: { series: title, chapter: at ?? 0, label: chapterLabel, page },
      chapters: c.chapters.map((ch) => ({ index: ch.index, label: ch.label })),
      goTo: c.goTo,
      next: () => ctl.forceNextPage(),
      open: (series, vol, ch) => {
        if (normalizeTitle(series) !== normalizeTitle(title)) return shell.openSeriesInReader(series, { volN: vol ?? null, chapterIndex: ch ?? null });
        const start = vol !== undefined ? c.volumes.find((v) => Number(v.n) === vol)?.startIndex : ch;
        if (start !== undefined) void ctl.openReaderPage(start, 0);
        return true;
      },
      identity: identity || name.trim() || "Reader",
      haveOf: (target) => haveOf(target),
      getVolume: (target) => getVolume(target),
      shareId: () => shareId(),
      sendWant: (w) => sendWant({ item: w.item, device: w.device, name: w.name }),
      retry: shareBumps + finished,
    },
    ctl,
    c.mode === "webtoon",
  );
  // the host's place goes out from the reader's own change, not after the screen's render
  const hostTitle = useRef(title);
  hostTitle.current = title;
  useEffect(
    () =>
      ctl.subscribe(() => {
        const r = ctl.get().reader;
        if (r) together.session.hostAt({ series: hostTitle.current, chapter: r.chapter_index, label: r.chapter_label, page: r.page_index });
      }),
    [together.session, ctl],
  );
  const [open, setOpen] = useState(false);
  const [tab, setTab] = useState<"chat" | "next">("chat");
  useAutoRequests(together, { enabled: on, setOpen, canHost: !!account.user, signIn: () => signInLayer.open() });
  const [muted, setMutedState] = useState(mutedSetting.get);
  const setMuted = (m: boolean) => {
    mutedSetting.set(m);
    setMutedState(m);
  };
  const unread = useUnread(together, open, muted);
  const draw = useDrawState(together);
  const viewers = useStreamHost(together, c.inView, chapterLabel, page);
  const [watchingOn, setWatching] = useState(false);
  const [watchStatus, setWatchStatus] = useState("");
  const room = together.state.room;
  const watching = watchingOn && together.live && !!room?.stream && !together.isHost && !!together.state.missing && streamingSupported();
  useEffect(() => {
    if (!together.live) setWatching(false);
  }, [together.live]);
  const libraryTitles = useLibraryList();
  const library = useMemo(
    () => libraryTitles.map((e) => ({ title: e.title, cover: e.coverImage || e.coverFallback || "", bg: e.bg, glyph: e.kanji })),
    [libraryTitles],
  );
  const cover = c.useVolumeCover(on && !!room?.lobby);
  const coverFor = useCallback(async (series: string, label: string) => {
    const n = volumeNumberOf(label) ?? 1;
    const got = await lookUpVolumeCovers(series, n, [n]).catch(() => []);
    return got.find(([v]) => v === n)?.[1] ?? got[0]?.[1] ?? "";
  }, []);
  const readyTurn = together.live && together.state.room?.mode === "ready" && !together.state.room.lobby;
  if (!on) return { nextTitle: readyTurn ? "Ready for the next page" : undefined };
  return {
    buttons: <TogetherButton t={together} open={open} setOpen={setOpen} unread={unread} />,
    nextTitle: readyTurn ? "Ready for the next page" : undefined,
    panels: (
      <>
        {watching && <StreamView t={together} stop={() => setWatching(false)} onStatus={setWatchStatus} />}
        <DrawOverlay t={together} d={draw} spread={c.mode === "double"} />
        <DrawToolbar t={together} d={draw} />
        <TogetherOverlays t={together} series={title} label={chapterLabel} vertical={c.mode === "webtoon"} cover={cover} coverFor={coverFor} />
        <ChatFloats
          t={together}
          open={open}
          muted={muted}
          openChat={() => {
            setTab("chat");
            setOpen(true);
          }}
        />
        {open && (
          <TogetherPanel
            t={together}
            page={page}
            canHost={!!account.user}
            signIn={() => signInLayer.open()}
            close={() => setOpen(false)}
            muted={muted}
            setMuted={setMuted}
            name={name}
            setName={setName}
            draw={draw}
            watching={watching}
            setWatching={setWatching}
            streaming={{ supported: streamingSupported(), viewers, status: watching ? watchStatus : "" }}
            identity={identity}
            openProfile={openReader}
            position={{ series: title, chapter: at ?? 0, label: chapterLabel }}
            chapters={c.chapters}
            volumes={c.volumes}
            library={library}
            tab={tab}
            setTab={setTab}
          />
        )}
      </>
    ),
  };
}

export const readerTogether: ReaderFeature = { use: useTogetherPart };
