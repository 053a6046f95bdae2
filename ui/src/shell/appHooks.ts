// What the application component runs beside its drawing: the services
// that live as long as the interface, the pending open, a series that left
// the library, and the reader's links to the phone and Discord.
import { useEffect, useMemo, useRef, type MutableRefObject } from "react";
import { discordPresence, FIRST_CONNECT_NOTICE } from "../discord";
import { startFlowEngine } from "../flows";
import { installShortcuts } from "../input/shortcuts";
import type { Shell, PendingOpen } from "../model/context";
import { readerKeys } from "../model/keys";
import { libraryList } from "../model/library";
import type { AskConfirm, PushToast } from "../model/notices";
import type { SeriesRecord } from "../model/series";
import { currentView, readingView, type Layout, type PaneView, type ViewId } from "../model/views";
import { optimizeState } from "../optimize";
import { phoneBridge } from "../phone";
import { hasBackend, plugin } from "../platform";
import { buildCards, type CardSeries } from "../series/cards";
import { seriesData } from "../series/data";
import { startShareClient } from "../share";
import { downloadPartialMany, downloadPartialVolumes, lendRequestShell, planSuggestions, startDownloads, startNewChapterWatch, startPhoneDownloads, startSuwayomiService } from "../sources";
import { startContributions, submitContribution } from "../community";
import { setPartialDownloader } from "../organize";
import { quietRescan } from "../library";
import { enrichLibrary, focusDiscover, useCatalog } from "../catalog";
import { seriesRescanned } from "../model/library";
import { useWindowEvents } from "./backendEvents";
import { goTo, withoutSeries } from "./logic";
import { pendingChapter } from "./pendingOpen";

interface Services {
  os: string;
  push: PushToast;
  dismiss(id: number): void;
  askConfirm: AskConfirm;
  navigate(view: ViewId): void;
  layoutRef: MutableRefObject<Layout>;
  shellRef: MutableRefObject<Shell>;
  tempSeries: SeriesRecord | null;
  opener: { takeAndOpen(): Promise<void> };
}

export function useAppServices({ os, push, dismiss, askConfirm, navigate, layoutRef, shellRef, tempSeries, opener }: Services): void {
  // The flows engine lives as long as the interface, so flows run while the
  // window sits in the tray.
  useEffect(() => {
    startFlowEngine((m, kind) => shellRef.current.push(m, kind));
  }, [shellRef]);
  // Decisions on the user's contributions, and the plan editor's suggestions
  // sent as contributions.
  useEffect(() => startContributions((...a) => shellRef.current.push(...a)), [shellRef]);
  useEffect(() => {
    planSuggestions.send = (e) =>
      submitContribution({ kind: "edit", seriesId: e.seriesId, seriesTitle: e.title, fields: e.fields, link: null, note: e.note ?? null });
  }, []);
  // The Optimize screen state lives as long as the interface.
  useEffect(() => optimizeState.connect({ push, askConfirm }), [push, askConfirm]);

  useEffect(
    () =>
      installShortcuts({
        mac: os === "mac",
        readerShown: () => readingView(layoutRef.current) === "reader",
        open: (v) => goTo(shellRef.current, v),
        close: () => plugin("window", "close").catch(() => {}),
      }),
    [os, layoutRef, shellRef],
  );

  useWindowEvents({ opener });

  // The phone bridge runs while the interface does; its reader commands
  // reach the reader through the ports below.
  const tempRef = useRef(tempSeries);
  tempRef.current = tempSeries;
  useEffect(() => {
    if (!hasBackend()) return;
    const stop = phoneBridge.start();
    phoneBridge.attachShell({
      readerShown: () => readingView(layoutRef.current) === "reader",
      findSeries: (id) => libraryList.entries().find((e) => e.id === id) ?? (tempRef.current?.id === id ? tempRef.current : null),
      openSeries(entry) {
        shellRef.current.openSeries(entry);
        return !entry.offline;
      },
      showReader: () => navigate("reader"),
      showSeries: () => navigate("series"),
      info: (m) => void shellRef.current.push(m, "info"),
      saveAutoTurnSecs: (v) => void readerKeys.autoTurnSecs.set(v),
    });
    return () => {
      phoneBridge.attachShell(null);
      stop();
    };
  }, [navigate, layoutRef, shellRef]);

  useEffect(() => {
    if (hasBackend()) void opener.takeAndOpen();
  }, [opener]);

  // The download queue runs while the interface runs.
  useEffect(
    () =>
      startDownloads({
        push: (...a) => shellRef.current.push(...a),
        openDownloads: () => navigate("downloads"),
        downloaded(seriesPath) {
          void quietRescan();
          if (seriesPath) seriesRescanned(seriesPath);
        },
      }),
    [navigate, shellRef],
  );
  // The new-chapter watch follows the library, catalog, follows and queue.
  useEffect(
    () =>
      startNewChapterWatch({
        push: (...a) => shellRef.current.push(...a),
        openDownloads: () => navigate("downloads"),
        openPlugins: () => navigate("plugins"),
        openDiscover: (search) => {
          focusDiscover(search);
          navigate("discover");
        },
      }),
    [navigate, shellRef],
  );
  // The phone's download requests and the states it reads.
  useEffect(() => startPhoneDownloads((...a) => shellRef.current.push(...a)), [shellRef]);
  useEffect(() => {
    lendRequestShell({
      push: (...a) => shellRef.current.push(...a),
      askConfirm: (r) => shellRef.current.askConfirm(r),
      openSettingsDownloads: () => shellRef.current.goSettings("downloads"),
      openDownloads: () => navigate("downloads"),
      openPlugins: () => navigate("plugins"),
      openDiscover: (search) => {
        focusDiscover(search);
        navigate("discover");
      },
    });
    setPartialDownloader((list) => {
      const entries = list.map((e) => ({ series: { title: e.title }, partials: e.partial, onDisk: [], path: e.path }));
      return entries.length === 1 ? downloadPartialVolumes(entries[0], false) : downloadPartialMany(entries);
    });
    return () => {
      lendRequestShell(null);
      setPartialDownloader(null);
    };
  }, [navigate, shellRef]);

  // The share client answers share events and auto-off while the interface runs.
  useEffect(
    () =>
      startShareClient({
        view: () => currentView(layoutRef.current),
        focused: () => document.hasFocus(),
        openShare: () => navigate("share"),
        openLibrary: () => shellRef.current.goLibrary(),
        reloadReaderChapters: () => void import("../reader/controller").then(({ readerController }) => readerController.reloadReaderChapters()),
        toast: (...a) => shellRef.current.push(...a),
      }),
    [navigate, layoutRef, shellRef],
  );

  // The Suwayomi server's idle timer, wake notices and account hooks.
  useEffect(
    () =>
      startSuwayomiService({
        view: () => currentView(layoutRef.current),
        toast: (...a) => shellRef.current.push(...a),
        dismiss,
        openPlugins: () => navigate("plugins"),
      }),
    [navigate, layoutRef, shellRef, dismiss],
  );

  // Discord presence follows the view, the series and the reader while the interface runs.
  useEffect(() => {
    if (!hasBackend()) return;
    return discordPresence.start({
      onFirstConnect: () =>
        shellRef.current.push(FIRST_CONNECT_NOTICE, "info", 10000, { label: "Settings", onClick: () => shellRef.current.goSettings("discord") }),
    });
  }, [shellRef]);
}

// A pending open starts the reader once the series' volumes are known.
export function usePendingOpen(p: PendingOpen | null, s: SeriesRecord | null, navigate: (view: ViewId) => void, done: () => void): void {
  useEffect(() => {
    if (!p || !s || s.path !== p.path) return;
    let live = true;
    // the reader's code loads with its screen
    void Promise.all([seriesData(s.path, s as CardSeries), import("../reader/controller")]).then(([d, { readerController }]) => {
      if (!live) return;
      readerController.openReaderAt(pendingChapter(p, buildCards(s as CardSeries, d.volumes, d.numbers)), 0);
      navigate("reader");
      done();
    });
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- `done` only clears the pending open
  }, [p, s, navigate]);
}

// A series that vanished from the library while its screen is shown: its
// half goes back to the library, with a notice.
export function useVanishedSeries(
  entries: readonly SeriesRecord[],
  selection: { id: string; path: string } | null,
  o: { layoutRef: MutableRefObject<Layout>; setLayout(l: Layout): void; forget(): void; push: PushToast },
): void {
  const seenInLibrary = useRef(false);
  const { layoutRef, setLayout, forget, push } = o;
  useEffect(() => {
    if (!selection) {
      seenInLibrary.current = false;
      return;
    }
    const present = entries.some((e) => e.id === selection.id || e.path === selection.path);
    if (present) {
      seenInLibrary.current = true;
      return;
    }
    const next = withoutSeries(layoutRef.current);
    if (!seenInLibrary.current || !next) return;
    seenInLibrary.current = false;
    forget();
    setLayout(next);
    push("That series is no longer on disk — it was removed from the library.", "info");
    // eslint-disable-next-line react-hooks/exhaustive-deps -- `forget` only clears the selection
  }, [entries, selection, push, setLayout, layoutRef]);
}

// The phone and Discord follow the view and the series, and the reader once
// it shows. Discord sees the series with what the catalog knows of it (its
// id, for the private collection, and its cover).
export function useReaderLinks(cur: PaneView, currentSeries: SeriesRecord | null, readerShown: boolean): void {
  const catalog = useCatalog();
  const shown = useMemo(() => (currentSeries ? enrichLibrary([currentSeries], catalog)[0] : null), [currentSeries, catalog]);
  useEffect(() => discordPresence.update({ view: cur, cur: shown }), [cur, shown]);
  useEffect(() => {
    phoneBridge.viewChanged();
    if (!readerShown) return;
    let live = true;
    // the reader's code loads with its screen
    void import("../reader/controller").then(({ readerController }) => {
      if (!live) return;
      phoneBridge.attachReader(readerController);
      discordPresence.attachReader(readerController);
    });
    return () => {
      live = false;
    };
  }, [readerShown]);
}
