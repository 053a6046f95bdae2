// The application component: panes and navigation, split view, start-up,
// window-wide backend events and files opened from the operating system.
import type { SeriesRecord } from "../model/series";
import { useStore } from "../model/store";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { ConfirmDialog, useConfirm } from "../components/confirm";
import { markViewSeen, useFreshViews } from "../components/fresh";
import { GateDialog } from "../components/GateDialog";
import { Spinner } from "../components/Spinner";
import { ToastStacks, useToasts } from "../components/toasts";
import { jobQueue, useJobs } from "../jobs";
import { startFlowEngine, useFlowsBusy } from "../flows";
import { optimizeState, useOptimizeBusy } from "../optimize";
import { GamepadLayer } from "../input/GamepadLayer";
import { WelcomeTour } from "../tour/WelcomeTour";
import { UpdateHost } from "../updates/UpdateHost";
import { installShortcuts } from "../input/shortcuts";
import { hasBackend, hostKind, plugin } from "../platform";
import { useLibrary } from "../library/controller";
import { Rail } from "../rail/Rail";
import { platform, readerKeys, splitRatio } from "../model/keys";
import { phoneBridge } from "../phone";
import { discordPresence, FIRST_CONNECT_NOTICE } from "../discord";
import { openShareWith, shareRunning, startShareClient } from "../share";
import { TitleBar } from "../titlebar/TitleBar";
import { ShellContext, type GateAnswer, type GateRequest, type SettingsSection, type Shell } from "../model/context";
import { libraryList, useLibraryList } from "../model/library";
import { useWindowEvents } from "./backendEvents";
import { createFileOpener, type PendingOpen } from "./openFiles";
import { pendingChapter } from "./pendingOpen";
import { useIdlePreload } from "./preload";
import { CoverDialogHost, PageEditorHost } from "../pages";
import { buildCards, type CardSeries } from "../series/cards";
import { seriesData } from "../series/data";
import { useReaderAccent } from "./readerAccent";
import { Screen } from "./screens";
import { SplitView } from "./SplitView";
import { useStartup } from "./startup";
import {
  activate,
  BLANK_VIEW,
  closePane,
  currentView,
  INITIAL_LAYOUT,
  navigateLayout,
  normalizeTitle,
  readingView,
  swapPanes,
  viewTitle,
  type Layout,
  type PaneView,
  type Side,
  type ViewId,
} from "../model/views";

declare global {
  interface Window {
    __varnelShell?: {
      shell(): Shell;
      layout(): Layout;
      jobs: typeof jobQueue;
      library: typeof libraryList;
      openShareWith: typeof openShareWith;
    };
  }
}


interface GateOpen {
  req: GateRequest;
  bulk: boolean;
  resolve(a: GateAnswer): void;
}

export function App() {
  const toasts = useToasts();
  const { push } = toasts;
  const confirm = useConfirm();
  const entries = useLibraryList();
  const fresh = useFreshViews();
  const jobs = useJobs();
  const os = useMemo(platform, []);

  const [layout, setLayoutState] = useState<Layout>(INITIAL_LAYOUT);
  const layoutRef = useRef(layout);
  const setLayout = useCallback((next: Layout | ((l: Layout) => Layout)) => {
    const v = typeof next === "function" ? next(layoutRef.current) : next;
    layoutRef.current = v;
    setLayoutState(v);
  }, []);
  const [ratio, setRatio] = useState(splitRatio.get);
  const [selection, setSelection] = useState<{ id: string; path: string } | null>(null);
  const [tempSeries, setTempSeries] = useState<SeriesRecord | null>(null);
  const [pendingOpen, setPendingOpen] = useState<PendingOpen | null>(null);
  const [opening, setOpening] = useState<string | null>(null);
  const [readerFullscreen, setReaderFullscreen] = useState(false);
  const [selectedRoot, setSelectedRoot] = useState<string | null>(null);
  const [libraryScrollKey, setLibraryScrollKey] = useState(0);
  const [organizeSeed, setOrganizeSeed] = useState<string | null>(null);
  const [optimizeSeed, setOptimizeSeed] = useState<SeriesRecord | null>(null);
  const [settingsSection, setSettingsSection] = useState<SettingsSection>(null);
  const [appVersion, setAppVersion] = useState("0.11.0");
  const [gate, setGate] = useState<GateOpen | null>(null);
  const [discoverKept, setDiscoverKept] = useState<Record<Side, boolean>>({ a: false, b: false });

  const currentSeries = useMemo<SeriesRecord | null>(() => {
    if (!selection) return entries[0] ?? null;
    return (
      entries.find((e) => e.id === selection.id) ??
      entries.find((e) => e.path === selection.path) ??
      (tempSeries && tempSeries.path === selection.path ? tempSeries : null)
    );
  }, [entries, selection, tempSeries]);

  const navigate = useCallback((view: ViewId) => setLayout((l) => navigateLayout(l, view)), [setLayout]);
  const selectedRootRef = useRef(selectedRoot);
  selectedRootRef.current = selectedRoot;
  useLibrary({ push, askConfirm: confirm.askConfirm, navigate, selectedRoot: () => selectedRootRef.current, clearSelectedRoot: () => setSelectedRoot(null) });

  const openSeries = useCallback(
    (entry: SeriesRecord) => {
      if (entry.offline) {
        push(
          `${entry.title || "This series"} is on a network folder that isn't connected. Reconnect it from the library list in the sidebar.`,
          "error",
        );
        return;
      }
      setSelection({ id: entry.id, path: entry.path });
      // an older pending open does not follow the user to another series
      setPendingOpen(null);
      navigate("series");
    },
    [navigate, push],
  );

  const shell: Shell = useMemo(
    () => ({
      navigate,
      goLibrary() {
        setLibraryScrollKey((k) => k + 1);
        setSelectedRoot(null);
        navigate("library");
      },
      selectRoot(root) {
        setLibraryScrollKey((k) => k + 1);
        setSelectedRoot(root);
        navigate("library");
      },
      openSeries,
      readAt(chapterIndex, pageIndex) {
        // the reader's code loads with its screen
        void import("../reader/controller").then(({ readerController }) => {
          readerController.setNavigate(navigate);
          readerController.openReaderAt(chapterIndex, pageIndex);
        });
      },
      openSeriesInReader(title, at = {}) {
        const want = normalizeTitle(title);
        const entry = libraryList.entries().find((e) => normalizeTitle(e.title) === want);
        if (!entry) return false;
        setSelection({ id: entry.id, path: entry.path });
        setPendingOpen({ path: entry.path, volN: at.volN ?? null, chapterIndex: at.chapterIndex ?? null, fromFile: false });
        navigate("reader");
        return true;
      },
      goOrganize() {
        navigate("organize");
        setOrganizeSeed((seed) => (seed === null ? (libraryList.roots()[0] ?? null) : (currentSeries?.path ?? seed)));
      },
      goOptimize() {
        navigate("optimize");
        setOptimizeSeed(currentSeries);
      },
      goSettings(section = null) {
        setSettingsSection(section);
        navigate("settings");
      },
      openOnRight(fn) {
        const l = layoutRef.current;
        if (l.b === null) {
          setLayout({ ...l, b: BLANK_VIEW, active: "b" });
          fn();
          const after = layoutRef.current;
          if (after.b === BLANK_VIEW) setLayout({ a: after.a, b: null, active: "a" });
        } else {
          setLayout(activate(l, "b"));
          fn();
        }
      },
      push,
      askConfirm: confirm.askConfirm,
      askOrganizeGate: (req) => new Promise((resolve) => setGate({ req, bulk: false, resolve })),
      askBulkOrganizeGate: (req) => new Promise((resolve) => setGate({ req, bulk: true, resolve })),
      currentSeries,
      pendingOpen,
      clearPendingOpen: () => setPendingOpen(null),
      readerStarted: () => opener.hideOverlay(),
      setReaderFullscreen,
      selectedRoot,
      libraryScrollKey,
      organizeSeed,
      optimizeSeed,
      settingsSection,
      appVersion,
    }),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- opener is created once, below
    [navigate, openSeries, push, confirm.askConfirm, currentSeries, pendingOpen, selectedRoot, libraryScrollKey,
      organizeSeed, optimizeSeed, settingsSection, appVersion, setLayout],
  );
  const shellRef = useRef(shell);
  shellRef.current = shell;
  // The end-to-end tests read the shell; a production build drops this.
  useEffect(() => {
    if (import.meta.env.MODE !== "production")
      window.__varnelShell = { shell: () => shellRef.current, layout: () => layoutRef.current, jobs: jobQueue, library: libraryList, openShareWith };
  }, []);

  const opener = useMemo(
    () =>
      createFileOpener({
        entries: () => libraryList.entries(),
        showOverlay: setOpening,
        openSeries(entry, temporary) {
          if (temporary) setTempSeries(entry);
          shellRef.current.openSeries(entry);
        },
        setPending: setPendingOpen,
        toastError: (m) => shellRef.current.push(m, "error"),
      }),
    [],
  );


  useStartup(setAppVersion);

  // The flows engine lives as long as the interface, so flows run while the
  // window sits in the tray.
  useEffect(() => {
    startFlowEngine((m, kind) => shellRef.current.push(m, kind));
  }, []);
  const flowsBusy = useFlowsBusy();
  // The Optimize screen state lives as long as the interface.
  useEffect(() => optimizeState.connect({ push, askConfirm: confirm.askConfirm }), [push, confirm.askConfirm]);

  useEffect(
    () =>
      installShortcuts({
        mac: os === "mac",
        readerShown: () => readingView(layoutRef.current) === "reader",
        open: (v) => {
          const s = shellRef.current;
          if (v === "library") s.goLibrary();
          else if (v === "organize") s.goOrganize();
          else if (v === "optimize") s.goOptimize();
          else if (v === "settings") s.goSettings();
          else s.navigate(v);
        },
        close: () => plugin("window", "close").catch(() => {}),
      }),
    [os],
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
  }, [navigate]);

  useEffect(() => {
    if (hasBackend()) void opener.takeAndOpen();
  }, [opener]);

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
    [navigate],
  );


  // Discord presence follows the view, the series and the reader while the interface runs.
  useEffect(() => {
    if (!hasBackend()) return;
    return discordPresence.start({
      onFirstConnect: () =>
        shellRef.current.push(FIRST_CONNECT_NOTICE, "info", 10000, { label: "Settings", onClick: () => shellRef.current.goSettings("discord") }),
    });
  }, []);

  useIdlePreload(() => setDiscoverKept((k) => ({ ...k, a: true })));

  // A pending open starts the reader once the series' volumes are known.
  useEffect(() => {
    const p = pendingOpen;
    const s = currentSeries;
    if (!p || !s || s.path !== p.path) return;
    let live = true;
    // the reader's code loads with its screen
    void Promise.all([seriesData(s.path, s as CardSeries), import("../reader/controller")]).then(([d, { readerController }]) => {
      if (!live) return;
      readerController.openReaderAt(pendingChapter(p, buildCards(s as CardSeries, d.volumes, d.numbers)), 0);
      navigate("reader");
      setPendingOpen(null);
    });
    return () => {
      live = false;
    };
  }, [pendingOpen, currentSeries, navigate]);

  // The opening overlay goes once the reader starts.
  useEffect(() => {
    if (readingView(layout) === "reader" && opening && !pendingOpen) opener.hideOverlay();
  }, [layout, opening, pendingOpen, opener]);

  useEffect(() => {
    markViewSeen(layout.a);
    if (layout.b) markViewSeen(layout.b);
    setDiscoverKept((k) => ({
      a: k.a || layout.a === "discover",
      b: layout.b === null ? false : k.b || layout.b === "discover",
    }));
  }, [layout.a, layout.b]);

  // A series that vanished from the library while its screen is shown.
  const seenInLibrary = useRef(false);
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
    const l = layoutRef.current;
    const side: Side | null = l.a === "series" ? "a" : l.b === "series" ? "b" : null;
    if (!seenInLibrary.current || !side) return;
    seenInLibrary.current = false;
    setSelection(null);
    const other = side === "a" ? l.b : l.a;
    if (other === "library") setLayout(closePane(l, side));
    else setLayout({ ...l, [side]: "library" });
    push("That series is no longer on disk — it was removed from the library.", "info");
  }, [entries, selection, push, setLayout]);

  const titleOf = useCallback(
    (view: PaneView) => viewTitle(view, { seriesTitle: currentSeries?.title }),
    [currentSeries],
  );

  const renderPane = (side: Side, view: PaneView) => {
    const active = layout.b === null || layout.active === side;
    const discover = view === "discover";
    // Discover stays mounted in its pane once shown, so its state survives.
    return (
      <>
        {(discoverKept[side] || discover) && (
          <div className="pane-keep" hidden={!discover}>
            <Screen side={side} view="discover" active={active && discover} />
          </div>
        )}
        {!discover && <Screen key={view} side={side} view={view} active={active} />}
      </>
    );
  };

  const cur = currentView(layout);
  const optimizeBusy = useOptimizeBusy();
  const activeKinds = useMemo(() => {
    const kinds = new Set(jobs.map((j) => j.kind as string));
    if (flowsBusy) kinds.add("flows");
    if (optimizeBusy) kinds.add("optimize");
    return kinds;
  }, [jobs, flowsBusy, optimizeBusy]);
  const shareOn = useStore(shareRunning);
  const readerShown = readingView(layout) === "reader";
  const full = readerShown && readerFullscreen;
  const readerAccent = useReaderAccent(currentSeries, readerShown);
  useEffect(() => discordPresence.update({ view: cur, cur: currentSeries }), [cur, currentSeries]);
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

  return (
    <ShellContext.Provider value={shell}>
      <div
        className="app"
        data-host={hostKind}
        data-os={os}
        data-pending-open={pendingOpen ? `${pendingOpen.path}#${pendingOpen.chapterIndex ?? ""}` : undefined}
      >
        {!full && (
          <TitleBar
            title={titleOf(cur)}
            platform={os}
            split={layout.b !== null}
            leftView={layout.a}
            onOpenRight={(v) => shell.openOnRight(() => navigate(v))}
            onCloseSplit={() => setLayout(closePane(layoutRef.current, "b"))}
          />
        )}
        <div className="app-row">
          {!full && (
            <Rail
              current={cur}
              other={layout.b === null ? null : layout.active === "a" ? layout.b : layout.a}
              activeKinds={activeKinds}
              fresh={fresh}
              onNavigate={(v) => (v === "library" ? shell.goLibrary() : v === "organize" ? shell.goOrganize() : v === "optimize" ? shell.goOptimize() : v === "settings" ? shell.goSettings() : navigate(v))}
              onOpenRight={(v) => shell.openOnRight(() => navigate(v))}
              shareOn={shareOn}
            />
          )}
          <main className="main">
            <SplitView
              layout={layout}
              ratio={ratio}
              setRatio={setRatio}
              titleOf={titleOf}
              readerFullscreen={full}
              onActivate={(side) => setLayout((l) => activate(l, side))}
              onClose={(side) => setLayout((l) => closePane(l, side))}
              onSwap={() => setLayout(swapPanes)}
              renderPane={renderPane}
              paneStyle={(view) => (view === "reader" ? readerAccent ?? undefined : undefined)}
            />
          </main>
        </div>
        <PageEditorHost />
        <CoverDialogHost />
        {confirm.open && <ConfirmDialog key={confirm.open.seq} open={confirm.open} onClose={confirm.close} />}
        {gate && (
          <GateDialog
            req={gate.req}
            bulk={gate.bulk}
            onAnswer={(a) => {
              gate.resolve(a);
              setGate(null);
            }}
          />
        )}
        {opening !== null && (
          <div className="opening" role="status" aria-live="polite">
            <Spinner label="Opening" />
            <div className="opening-text">
              Opening <strong>{opening}</strong>
            </div>
          </div>
        )}
        <GamepadLayer readerShown={readerShown} view={cur} />
        <WelcomeTour />
        <UpdateHost />
        <ToastStacks api={toasts} />
      </div>
    </ShellContext.Provider>
  );
}
