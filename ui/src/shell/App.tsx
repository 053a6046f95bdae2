// The application component: panes and navigation, split view, start-up,
// window-wide backend events and files opened from the operating system.
import type { SeriesRecord } from "../model/series";
import { useStore } from "../model/store";
import { memo, useCallback, useEffect, useMemo, useReducer, useRef, useState } from "react";
import { ConfirmDialog, useConfirm } from "../components/confirm";
import { markViewSeen, useFreshViews } from "../components/fresh";
import { GateDialog } from "../components/GateDialog";
import { Spinner } from "../components/Spinner";
import { ToastStacks, useToasts } from "../components/toasts";
import { jobQueue, useJobs } from "../jobs";
import { useFlowsBusy } from "../flows";
import { useOptimizeBusy } from "../optimize";
import { GamepadLayer } from "../input/GamepadLayer";
import { WelcomeTour } from "../tour/WelcomeTour";
import { UpdateHost } from "../updates/UpdateHost";
import { SignInLayer } from "../account";
import { BadgeHost, readers, SocialHost, type ChapterUpdate } from "../community";
import { hostKind } from "../platform";
import { useLibrary } from "../library/controller";
import { Rail } from "../rail/Rail";
import { BannerStrip, onPromoSlot } from "../community";
import { focusDiscover } from "../catalog";
import { checkOneSeries, downloadQueue, ManualDialogHost, useNewChapters, usePendingDownloads, type NewChapterItem } from "../sources";
import { platform, splitRatio } from "../model/keys";
import { openShareWith, shareRunning } from "../share";
import { TitleBar } from "../titlebar/TitleBar";
import { MusicRoot, TitleBarSlot } from "../music";
import { ShellContext, type GateAnswer, type GateRequest, type Shell } from "../model/context";
import { libraryList, useLibraryList } from "../model/library";
import { signedInStore } from "../model/account";
import { useAppServices, usePendingOpen, useReaderLinks, useVanishedSeries } from "./appHooks";
import { createFileOpener } from "./openFiles";
import { currentSeriesOf, goTo, INITIAL_PLACE, keptDiscover, placeReducer } from "./logic";
import { useIdlePreload } from "./preload";
import { CoverDialogHost, PageEditorHost } from "../pages";
import { useReaderAccent } from "./readerAccent";
import { preloadScreen, Screen } from "./screens";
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
      downloads: typeof downloadQueue;
    };
  }
}


// Parts of the shell that take no props keep one element, so a view switch
// does not draw them again.
const TITLE_SLOT = <TitleBarSlot />;
const PAGE_EDITOR = <PageEditorHost />;
const COVER_DIALOG = <CoverDialogHost />;
const WELCOME_TOUR = <WelcomeTour />;
const UPDATE_HOST = <UpdateHost />;
const MANUAL_DIALOG = <ManualDialogHost />;

const downloadUpdate = (u: ChapterUpdate) => void checkOneSeries(u as NewChapterItem);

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
  const [place, dispatch] = useReducer(placeReducer, INITIAL_PLACE);
  const { selection, tempSeries, pendingOpen, selectedRoot, libraryScrollKey, organizeSeed, optimizeSeed, settingsSection } = place;
  const [opening, setOpening] = useState<string | null>(null);
  const [readerFullscreen, setReaderFullscreen] = useState(false);
  const [appVersion, setAppVersion] = useState("0.11.0");
  const [gate, setGate] = useState<GateOpen | null>(null);
  const [discoverKept, setDiscoverKept] = useState<Record<Side, boolean>>({ a: false, b: false });

  const currentSeries = useMemo(() => currentSeriesOf(entries, { selection, tempSeries }), [entries, selection, tempSeries]);

  const navigate = useCallback((view: ViewId) => setLayout((l) => navigateLayout(l, view)), [setLayout]);
  const selectedRootRef = useRef(selectedRoot);
  selectedRootRef.current = selectedRoot;
  useLibrary({ push, askConfirm: confirm.askConfirm, navigate, selectedRoot: () => selectedRootRef.current, clearSelectedRoot: () => dispatch({ type: "clearRoot" }) });

  const openSeries = useCallback(
    (entry: SeriesRecord) => {
      if (entry.offline) {
        push(
          `${entry.title || "This series"} is on a network folder that isn't connected. Reconnect it from the library list in the sidebar.`,
          "error",
        );
        return;
      }
      dispatch({ type: "openSeries", entry });
      navigate("series");
    },
    [navigate, push],
  );

  const openProfile = useCallback(() => navigate("profile"), [navigate]);
  const shell: Shell = useMemo(
    () => ({
      navigate,
      goLibrary() {
        dispatch({ type: "library", root: null });
        navigate("library");
      },
      selectRoot(root) {
        dispatch({ type: "library", root });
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
        dispatch({ type: "openInReader", entry, volN: at.volN ?? null, chapterIndex: at.chapterIndex ?? null });
        navigate("reader");
        return true;
      },
      goOrganize() {
        navigate("organize");
        dispatch({ type: "organize", firstRoot: libraryList.roots()[0] ?? null, current: currentSeries?.path ?? null });
      },
      goOptimize() {
        navigate("optimize");
        dispatch({ type: "optimize", current: currentSeries });
      },
      goSettings(section = null) {
        dispatch({ type: "settings", section });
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
      clearPendingOpen: () => dispatch({ type: "pending", open: null }),
      readerStarted: () => opener.hideOverlay(),
      setReaderFullscreen,
      selectedRoot,
      libraryScrollKey,
      organizeSeed,
      optimizeSeed,
      settingsSection,
      appVersion,
      onPromoSlot,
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
      window.__varnelShell = { shell: () => shellRef.current, layout: () => layoutRef.current, jobs: jobQueue, library: libraryList, openShareWith, downloads: downloadQueue };
  }, []);

  const opener = useMemo(
    () =>
      createFileOpener({
        entries: () => libraryList.entries(),
        showOverlay: setOpening,
        openSeries(entry, temporary) {
          if (temporary) dispatch({ type: "temporary", series: entry });
          shellRef.current.openSeries(entry);
        },
        setPending: (open) => dispatch({ type: "pending", open }),
        toastError: (m) => shellRef.current.push(m, "error"),
      }),
    [],
  );

  useStartup(setAppVersion);
  const flowsBusy = useFlowsBusy();
  useAppServices({ os, push, dismiss: toasts.dismiss, askConfirm: confirm.askConfirm, navigate, layoutRef, shellRef, tempSeries, opener });
  useIdlePreload(() => setDiscoverKept((k) => ({ ...k, a: true })));
  usePendingOpen(pendingOpen, currentSeries, navigate, () => dispatch({ type: "pending", open: null }));

  // The opening overlay goes once the reader starts.
  useEffect(() => {
    if (readingView(layout) === "reader" && opening && !pendingOpen) opener.hideOverlay();
  }, [layout, opening, pendingOpen, opener]);

  useEffect(() => {
    markViewSeen(layout.a);
    if (layout.b) markViewSeen(layout.b);
  }, [layout.a, layout.b]);
  // kept in the render that shows Discover; a view switch that changes
  // nothing here costs no second redraw of the shell
  const kept = keptDiscover(discoverKept, layout.a, layout.b);
  if (kept !== discoverKept) setDiscoverKept(kept);

  useVanishedSeries(entries, selection, { layoutRef, setLayout, forget: () => dispatch({ type: "forgetSeries" }), push });

  const shownReader = useStore(readers).user?.username ?? null;
  const titleOf = useCallback(
    (view: PaneView) => viewTitle(view, { seriesTitle: currentSeries?.title, userName: shownReader }),
    [currentSeries, shownReader],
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
  const signedIn = useStore(signedInStore);
  const pendingDownloads = usePendingDownloads();
  const updates = useNewChapters();
  const readerShown = readingView(layout) === "reader";
  const full = readerShown && readerFullscreen;
  const readerAccent = useReaderAccent(currentSeries, readerShown);
  useReaderLinks(cur, currentSeries, readerShown);

  // stable callbacks and elements: on a view switch the rail redraws only its
  // buttons, and the parts around the panes not at all
  const railNavigate = useCallback((v: ViewId) => goTo(shell, v), [shell]);
  const openRight = useCallback((v: ViewId) => shell.openOnRight(() => navigate(v)), [shell, navigate]);
  const closeSplit = useCallback(() => setLayout(closePane(layoutRef.current, "b")), [setLayout]);
  const openUpdate = useCallback(
    (u: ChapterUpdate) => {
      const own = u.path ? libraryList.entries().find((e) => e.path === u.path) : undefined;
      if (own) shell.openSeries(own);
      else {
        focusDiscover(u.title);
        goTo(shell, "discover");
      }
    },
    [shell],
  );
  const closeGate = useCallback(() => setGate(null), []);
  const { toasts: toastList, push: pushToast, dismiss, pause, resume } = toasts;
  const toastApi = useMemo(() => ({ toasts: toastList, push: pushToast, dismiss, pause, resume }), [toastList, pushToast, dismiss, pause, resume]);
  const banner = useMemo(() => <BannerStrip signedIn={signedIn} updateOnly={readerShown} />, [signedIn, readerShown]);
  const badgeHost = useMemo(() => <BadgeHost push={pushToast} openProfile={openProfile} />, [pushToast, openProfile]);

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
            onOpenRight={openRight}
            onCloseSplit={closeSplit}
            extra={TITLE_SLOT}
          />
        )}
        <div className="app-row">
          {!full && (
            <Rail
              current={cur}
              other={layout.b === null ? null : layout.active === "a" ? layout.b : layout.a}
              activeKinds={activeKinds}
              fresh={fresh}
              onNavigate={railNavigate}
              onOpenRight={openRight}
              onPrepare={preloadScreen}
              shareOn={shareOn}
              signedIn={signedIn}
              pendingDownloads={pendingDownloads}
              updates={updates}
              onOpenUpdate={openUpdate}
              onDownloadUpdate={downloadUpdate}
            />
          )}
          <main className="main">
            {!full && banner}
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
        {badgeHost}
        <SocialHost push={toasts.push} view={cur} navigate={navigate} reading={readerShown ? (currentSeries?.title ?? null) : null} />
        <AppLayers
          confirmOpen={confirm.open}
          closeConfirm={confirm.close}
          gate={gate}
          closeGate={closeGate}
          opening={opening}
          full={full}
          readerShown={readerShown}
          view={cur}
          toasts={toastApi}
        />
      </div>
    </ShellContext.Provider>
  );
}

// What stands above the panes: the editors' dialogs, confirmations and the
// organize gate, the opening overlay, music, the controller layer, the
// tour, updates and the toasts.
const AppLayers = memo(function AppLayers({
  confirmOpen,
  closeConfirm,
  gate,
  closeGate,
  opening,
  full,
  readerShown,
  view,
  toasts,
}: {
  confirmOpen: ReturnType<typeof useConfirm>["open"];
  closeConfirm(): void;
  gate: GateOpen | null;
  closeGate(): void;
  opening: string | null;
  full: boolean;
  readerShown: boolean;
  view: PaneView;
  toasts: ReturnType<typeof useToasts>;
}) {
  const music = useMemo(() => <MusicRoot readerFullscreen={full} />, [full]);
  const signIn = useMemo(() => <SignInLayer push={toasts.push} />, [toasts.push]);
  const toastStacks = useMemo(() => <ToastStacks api={toasts} />, [toasts]);
  return (
    <>
      {PAGE_EDITOR}
      {COVER_DIALOG}
      {confirmOpen && <ConfirmDialog key={confirmOpen.seq} open={confirmOpen} onClose={closeConfirm} />}
      {gate && (
        <GateDialog
          req={gate.req}
          bulk={gate.bulk}
          onAnswer={(a) => {
            gate.resolve(a);
            closeGate();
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
      {music}
      <GamepadLayer readerShown={readerShown} view={view} />
      {WELCOME_TOUR}
      {UPDATE_HOST}
      {signIn}
      {MANUAL_DIALOG}
      {toastStacks}
    </>
  );
});
