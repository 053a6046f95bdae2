// The sidebar rail: the sections of the user's layout with their drawers,
// the library folders with the scan status, and the notifications button.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useOutsidePress } from "../components/outsidePress";
import { Spinner } from "../components/Spinner";
import { AccountButton } from "../account";
import { Notifications, openRankings, type ChapterUpdate } from "../community";
import { useTranslateQueue } from "../translate";
import { library, useLibraryState } from "../library";
import { AddLibraryDialog, RootSeriesDialog } from "../library";
import { includeList, lastComponent } from "../library";
import { libraryKeys, platform } from "../model/keys";
import { readRaw, switchSetting, writeRaw } from "../model/settings";
import { useShell } from "../model/context";
import { VIEWS, type PaneView, type ViewId } from "../model/views";
import { onWindowEvent, sendWindowEvent, WindowEvents } from "../model/windowEvents";
import { reducedMotion } from "../theme";
import "./rail.css";
import { CustomizeDialog } from "./CustomizeDialog";
import { Caret, DrawerIcon, RootIcon, SectionIcon } from "./icons";
import { isDrawer, loadRailLayout, type RailDrawer, type RailEntry, type RailLayout } from "./layout";
import { RAIL_ANIM_MS, railFrame, railRows, railWidthAt, type RowSize } from "./sizing";

const TOOL_KIND: Partial<Record<ViewId, string[]>> = {
  organize: ["organize"],
  optimize: ["optimize"],
  duplicates: ["dedup", "dedup_delete"],
  pages: ["page_edit"],
  flows: ["flows"],
};

const foldersShown = switchSetting("varnel.rail.folders", true);
const DRAWERS_KEY = "varnel.rail.drawers";
function openDrawers(): Set<string> {
  try {
    const v = JSON.parse(readRaw(DRAWERS_KEY) ?? "[]");
    return new Set(Array.isArray(v) ? v.filter((x) => typeof x === "string") : []);
  } catch {
    return new Set();
  }
}

export interface RailProps {
  current: PaneView;
  other: PaneView | null;
  activeKinds: Set<string>;
  fresh: Set<string>;
  onNavigate(view: ViewId): void;
  onOpenRight(view: ViewId): void;
  // the pointer or the focus is on a section's button: its screen may get ready
  onPrepare?(view: ViewId): void;
  pendingDownloads?: number;
  shareOn?: boolean;
  // the new-chapter updates for the popover, and what their rows do
  updates?: ChapterUpdate[];
  onOpenUpdate?(u: ChapterUpdate): void;
  onDownloadUpdate?(u: ChapterUpdate): void;
  signedIn?: boolean;
}

const NO_UPDATES: ChapterUpdate[] = [];

const SHARE_ON_TIP = "Varnel Share — on: your other devices can find this one";

// Slides the rail's width between its resting widths; the content beside it follows.
function useWidthAnimation(ref: React.RefObject<HTMLElement | null>, expanded: boolean) {
  const rest = useRef<number | null>(null);
  const anim = useRef<{ raf: number; width: number } | null>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const from = anim.current ? anim.current.width : rest.current;
    if (anim.current) cancelAnimationFrame(anim.current.raf);
    anim.current = null;
    el.style.width = "";
    const to = el.getBoundingClientRect().width;
    rest.current = to;
    if (from === null || Math.abs(from - to) < 1 || reducedMotion()) return;
    const state = { raf: 0, width: from };
    anim.current = state;
    el.style.width = `${from}px`;
    let clock = 0;
    let last = performance.now();
    const frame = (now: number) => {
      clock = railFrame(clock, now - last);
      last = now;
      state.width = railWidthAt(from, to, clock);
      el.style.width = `${state.width}px`;
      if (clock < RAIL_ANIM_MS) state.raf = requestAnimationFrame(frame);
      else {
        el.style.width = "";
        anim.current = null;
      }
    };
    state.raf = requestAnimationFrame(frame);
  }, [ref, expanded]);
  useEffect(
    () => () => {
      if (anim.current) cancelAnimationFrame(anim.current.raf);
    },
    [],
  );
  // the resting width also changes with the window
  return useCallback(() => {
    if (!anim.current && ref.current) rest.current = ref.current.getBoundingClientRect().width;
  }, [ref]);
}

function isTyping(t: EventTarget | null): boolean {
  const el = t as HTMLElement | null;
  if (!el?.tagName) return false;
  const tag = el.tagName.toLowerCase();
  return tag === "input" || tag === "textarea" || tag === "select" || el.isContentEditable;
}

function useExpanded(readerShown: boolean): [boolean, () => void] {
  const [user, setUser] = useState(true);
  const [reader, setReader] = useState(false);
  useEffect(() => {
    if (readerShown) setReader(false);
  }, [readerShown]);
  const expanded = readerShown ? reader : user;
  const toggle = useCallback(() => (readerShown ? setReader((v) => !v) : setUser((v) => !v)), [readerShown]);
  useEffect(() => sendWindowEvent(WindowEvents.railState, expanded), [expanded]);
  useEffect(() => {
    const mac = /Mac/.test(navigator.userAgent);
    const onKey = (e: KeyboardEvent) => {
      if (e.key.toLowerCase() !== "b" || e.altKey || e.shiftKey || isTyping(e.target)) return;
      if (!(mac ? e.metaKey : e.ctrlKey)) return;
      e.preventDefault();
      toggle();
    };
    window.addEventListener("keydown", onKey);
    const off = onWindowEvent(WindowEvents.railToggle, toggle);
    return () => {
      window.removeEventListener("keydown", onKey);
      off();
    };
  }, [toggle]);
  return [expanded, toggle];
}

export function Rail({
  current,
  other,
  activeKinds,
  fresh,
  onNavigate,
  onOpenRight,
  onPrepare,
  pendingDownloads = 0,
  shareOn = false,
  updates = NO_UPDATES,
  onOpenUpdate,
  onDownloadUpdate,
  signedIn = false,
}: RailProps) {
  const shell = useShell();
  const lib = useLibraryState();
  // the latest callbacks, behind stable ones: the buttons and the popover
  // redraw only when what they show changes
  const latest = useRef({ onNavigate, onOpenRight, onPrepare, onOpenUpdate, onDownloadUpdate });
  latest.current = { onNavigate, onOpenRight, onPrepare, onOpenUpdate, onDownloadUpdate };
  const hasDownload = !!onDownloadUpdate;
  const notifInputs = useMemo(
    () => ({
      updates,
      onOpenUpdate: (u: ChapterUpdate) => latest.current.onOpenUpdate?.(u),
      onDownloadUpdate: hasDownload ? (u: ChapterUpdate) => latest.current.onDownloadUpdate?.(u) : undefined,
      pendingDownloads,
      signedIn,
      onDownloads: () => latest.current.onNavigate("downloads"),
    }),
    [updates, hasDownload, pendingDownloads, signedIn],
  );
  const itemActions = useMemo<ItemActions>(
    () => ({
      open: (view, alt) => (alt ? latest.current.onOpenRight(view) : latest.current.onNavigate(view)),
      prepare: (view) => latest.current.onPrepare?.(view),
      menu: (view, x, y) => setMenu({ view, x, y }),
    }),
    [],
  );
  const [layout, setLayout] = useState<RailLayout>(loadRailLayout);
  const [drawers, setDrawers] = useState(openDrawers);
  const [flyout, setFlyout] = useState<string | null>(null);
  const [showFolders, setShowFolders] = useState(foldersShown.get);
  const [menu, setMenu] = useState<MenuAt | null>(null);
  const [customize, setCustomize] = useState(false);
  const [rows, setRows] = useState<RowSize>({ row: 42, gap: 6, tight: false });
  const rowsRef = useRef(rows);
  const [autoFolded, setAutoFolded] = useState(false);
  const caretUsed = useRef(false);
  const navRef = useRef<HTMLElement>(null);
  const readerShown = current === "reader" || other === "reader";
  const [expanded] = useExpanded(readerShown);
  const tq = useTranslateQueue();
  const busy = activeKinds.size > 0 || (tq.jobs.length > 0 && !tq.paused);
  const restWidth = useWidthAnimation(navRef, expanded);
  const foldersOpen = showFolders && !autoFolded;

  // Rows shrink to fit the rail; a folder list that still overflows folds away.
  const measure = useCallback(() => {
    const nav = navRef.current;
    if (!nav) return;
    const cs = getComputedStyle(nav);
    const padding = (parseFloat(cs.paddingTop) || 0) + (parseFloat(cs.paddingBottom) || 0);
    const n = [...nav.querySelectorAll(".rail-block .rail-item")].filter((b) => !b.closest(".rail-flyout")).length;
    const extra = [...nav.querySelectorAll<HTMLElement>(".rail-folders, .rail-library > .rail-scan")].reduce((h, el) => h + el.offsetHeight + 6, 0);
    const was = rowsRef.current;
    const next = railRows(n, nav.clientHeight - padding - extra, was.tight);
    if (next.row !== was.row || next.gap !== was.gap || next.tight !== was.tight) {
      rowsRef.current = next;
      setRows(next);
    } else if (!caretUsed.current && nav.querySelector(".rail-folders") && nav.scrollHeight > nav.clientHeight + 1) setAutoFolded(true);
  }, []);
  useLayoutEffect(measure);
  useEffect(() => {
    const nav = navRef.current;
    if (!nav || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => {
      restWidth();
      measure();
    });
    ro.observe(nav);
    return () => ro.disconnect();
  }, [measure, restWidth]);
  useEffect(() => {
    const onResize = () => {
      caretUsed.current = false;
      setAutoFolded(false);
    };
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);

  useEffect(() => onWindowEvent(WindowEvents.railLayout, (d) => setLayout((d as RailLayout) ?? loadRailLayout())), []);
  // a drawer's flyout closes with a view switch; with none open the rail is not redrawn
  const flyoutOpen = useRef(false);
  flyoutOpen.current = flyout !== null;
  useEffect(() => {
    if (flyoutOpen.current) setFlyout(null);
  }, [expanded, current, layout]);
  useEffect(() => onWindowEvent(WindowEvents.railCustomize, () => setCustomize(true)), []);

  const running = (view: ViewId) => (view === "library" ? lib.scanning : (TOOL_KIND[view] ?? []).some((k) => activeKinds.has(k)));
  const shown = (view: ViewId) =>
    view === "library" ? (current === "library" && !shell.selectedRoot) || current === "series" : current === view;

  const live = (view: ViewId) => view === "share" && shareOn;
  const badge = (view: ViewId) => (view === "downloads" ? pendingDownloads : 0);

  const item = (view: ViewId, indent = false) => {
    const run = running(view);
    const tip =
      view === "library" && lib.scanning
        ? `Library — ${lib.scanStatus || "scanning your folders…"}`
        : live(view)
          ? SHARE_ON_TIP
          : VIEWS[view].tooltip;
    return (
      <RailItem
        key={view}
        view={view}
        on={shown(view)}
        other={other === view}
        indent={indent}
        tip={tip}
        count={badge(view)}
        mark={run ? "running" : live(view) ? "live" : fresh.has(view) ? "new" : null}
        actions={itemActions}
      />
    );
  };

  const drawer = (d: RailDrawer) => {
    const open = expanded ? drawers.has(d.id) : flyout === d.id;
    const mark = d.items.some(running) ? "running" : d.items.some(live) ? "live" : d.items.some((v) => fresh.has(v)) ? "new" : null;
    const count = d.items.reduce((n, v) => n + badge(v), 0);
    const toggleDrawer = () => {
      if (!expanded) return setFlyout((f) => (f === d.id ? null : d.id));
      const next = new Set(drawers);
      if (next.has(d.id)) next.delete(d.id);
      else next.add(d.id);
      writeRaw(DRAWERS_KEY, JSON.stringify([...next]));
      setDrawers(next);
    };
    return (
      <div key={d.id} className="rail-drawer">
        <button
          type="button"
          className="rail-item"
          aria-expanded={open}
          data-drawer={d.id}
          title={d.name}
          onClick={toggleDrawer}
          onContextMenu={(e) => {
            e.preventDefault();
            setMenu({ view: null, x: e.clientX, y: e.clientY });
          }}
        >
          <span className="rail-icon" aria-hidden="true">
            <DrawerIcon open={open} />
          </span>
          <span className="rail-label">{d.name}</span>
          {!open && count > 0 && <span className="rail-badge">{count}</span>}
          {!open && mark && <span className={`rail-dot ${mark}`} aria-hidden="true" />}
        </button>
        {open && expanded && d.items.map((v) => item(v, true))}
        {open && !expanded && (
          <DrawerFlyout drawer={d.id} label={d.name} nav={navRef} onClose={() => setFlyout(null)}>
            {d.items.map((v) => item(v))}
          </DrawerFlyout>
        )}
      </div>
    );
  };

  const entry = (e: RailEntry) => {
    if (isDrawer(e)) return drawer(e);
    if (e !== "library") return item(e);
    return (
      <div key="library" className="rail-library">
        <div className="rail-library-head">
          {item("library")}
          {expanded && lib.roots.length > 0 && (
            <button
              type="button"
              className="rail-caret"
              aria-label={foldersOpen ? "Hide libraries" : "Show libraries"}
              title={foldersOpen ? "Hide libraries" : "Show libraries"}
              aria-expanded={foldersOpen}
              onClick={() => {
                caretUsed.current = true;
                const next = !foldersOpen;
                setAutoFolded(false);
                foldersShown.set(next);
                setShowFolders(next);
              }}
            >
              <Caret open={foldersOpen} />
            </button>
          )}
        </div>
        {expanded && foldersOpen && <Folders current={current} />}
        {expanded && (!foldersOpen || !lib.roots.length) && lib.scanning && <ScanLine compact />}
      </div>
    );
  };

  const account = useMemo(
    () => <AccountButton expanded={expanded} goAccountSettings={() => shell.goSettings("account")} goProfile={() => shell.navigate("profile")} goRankings={() => openRankings()} />,
    [expanded, shell],
  );

  return (
    <nav
      ref={navRef}
      className={`rail${expanded ? "" : " collapsed"}${rows.tight ? " tight" : ""}`}
      aria-label="Sections"
      style={{ "--rail-row": `${rows.row}px`, "--rail-gap": `${rows.gap}px` } as React.CSSProperties}
    >
      <div className="rail-block">{layout.top.map(entry)}</div>
      <div className="rail-block rail-bottom">
        <Notifications busy={busy} inputs={notifInputs} />
        {layout.bottom.map(entry)}
        {account}
      </div>
      {menu && (
        <RailMenu
          at={menu}
          split={other !== null}
          onClose={() => setMenu(null)}
          onOpenRight={onOpenRight}
          onCustomize={() => setCustomize(true)}
        />
      )}
      {customize && <CustomizeDialog onClose={() => setCustomize(false)} />}
      {lib.addOpen && <AddLibraryDialog onClose={library.closeAdd} />}
      {lib.chooser && <RootSeriesDialog root={lib.chooser} onClose={library.closeChooser} />}
    </nav>
  );
}

interface ItemActions {
  open(view: ViewId, alt: boolean): void;
  prepare(view: ViewId): void;
  menu(view: ViewId, x: number, y: number): void;
}

// One section's button; it redraws only when what it shows changes.
const RailItem = memo(function RailItem({ view, on, other, indent, tip, count, mark, actions }: {
  view: ViewId;
  on: boolean;
  other: boolean;
  indent: boolean;
  tip: string | undefined;
  count: number;
  mark: "running" | "live" | "new" | null;
  actions: ItemActions;
}) {
  return (
    <button
      type="button"
      className={`rail-item${on ? " current" : ""}${other ? " other" : ""}${indent ? " indent" : ""}`}
      title={tip}
      aria-current={on ? "page" : undefined}
      data-view={view}
      onClick={(e) => actions.open(view, e.altKey)}
      onPointerEnter={() => actions.prepare(view)}
      onFocus={() => actions.prepare(view)}
      onContextMenu={(e) => {
        e.preventDefault();
        actions.menu(view, e.clientX, e.clientY);
      }}
    >
      <span className="rail-icon" aria-hidden="true">
        <SectionIcon id={view} />
      </span>
      <span className="rail-label">{VIEWS[view].label}</span>
      {count > 0 && <span className="rail-badge">{count}</span>}
      {mark === "running" && <span className="rail-dot running" aria-hidden="true" />}
      {mark === "live" && <span className="rail-dot live" aria-hidden="true" />}
      {mark === "new" && <span className="rail-dot new" role="img" aria-label="New" title="Something new here" />}
    </button>
  );
});

function ScanLine({ compact = false }: { compact?: boolean }) {
  const lib = useLibraryState();
  const stopping = lib.scanStatus === "Stopping…";
  const m = /(\d+)\/(\d+)/.exec(lib.scanStatus);
  const text = compact ? (stopping ? "Stopping…" : m ? `Scanning ${m[1]}/${m[2]}` : "Scanning…") : lib.scanStatus || "Scanning…";
  return (
    <div className="rail-scan" role="status">
      <span className="rail-scan-text">{text}</span>
      {!stopping && (
        <button type="button" className="btn small" title="Stop the scan — what it found so far stays" onClick={library.stopScan}>
          Stop
        </button>
      )}
    </div>
  );
}

function Folders({ current }: { current: PaneView }) {
  const shell = useShell();
  const lib = useLibraryState();
  const remotes = libraryKeys.remotes.get();
  return (
    <div className="rail-folders">
      {lib.roots.map((root, i) => {
        const st = lib.rootInfo[root];
        const offline = st?.online === false;
        const network = !!st?.network;
        const tip = offline
          ? `${root}\nNot connected — showing the series from the last scan`
          : network
            ? `${root}\nNetwork folder${st?.fs ? ` (${st.fs})` : ""} — checked every 10 minutes`
            : root;
        const on = current === "library" && shell.selectedRoot === root;
        return (
          <div key={root} className={`rail-folder${on ? " current" : ""}${offline ? " offline" : ""}`}>
            <button type="button" className="rail-folder-open" title={tip} aria-current={on ? "page" : undefined} onClick={() => shell.selectRoot(root)}>
              <span aria-hidden="true"><RootIcon network={network} offline={offline} /></span>
              <span className="rail-folder-name">{lastComponent(root)}</span>
              {i === 0 && <span className="rail-first">1st</span>}
            </button>
            {!offline && (network || includeList(root)) && (
              <button type="button" className="rail-folder-act" title="Choose which series this library brings in" aria-label="Choose which series this library brings in" onClick={() => library.openChooser(root)}>
                ☰
              </button>
            )}
            {offline && remotes[root] && (
              <button type="button" className="rail-folder-act" title="Reconnect this network library" aria-label="Reconnect this network library" onClick={() => void library.reconnectRoot(root)}>
                ↻
              </button>
            )}
            <button type="button" className="rail-folder-act" title="Remove folder (keeps the files on disk)" aria-label={`Remove ${lastComponent(root)}`} onClick={() => void library.removeLibraryFolder(root)}>
              ×
            </button>
          </div>
        );
      })}
      <button type="button" className="rail-add" disabled={lib.scanning} onClick={library.openAdd}>
        {lib.scanning ? (
          <>
            <Spinner /> Scanning…
          </>
        ) : (
          "Add library"
        )}
      </button>
      {lib.scanning && <ScanLine />}
    </div>
  );
}

interface MenuAt {
  view: ViewId | null;
  x: number;
  y: number;
}

// A rail button's context menu, opened at the pointer.
function RailMenu({ at, split, onClose, onOpenRight, onCustomize }: { at: MenuAt; split: boolean; onClose(): void; onOpenRight(v: ViewId): void; onCustomize(): void }) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: at.x, top: at.y });
  useOutsidePress(ref, true, useCallback(() => onClose(), [onClose]));
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    setPos({ left: Math.max(4, Math.min(at.x, window.innerWidth - r.width - 4)), top: Math.max(4, Math.min(at.y, window.innerHeight - r.height - 4)) });
    el.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
  }, [at]);
  const pick = (fn: () => void) => {
    onClose();
    fn();
  };
  const key = platform() === "mac" ? "⌥" : "Alt";
  return (
    <div
      ref={ref}
      className="menu rail-menu"
      role="menu"
      aria-label="Sidebar"
      style={{ ...pos, right: "auto", bottom: "auto" }}
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.preventDefault();
          onClose();
        } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
          e.preventDefault();
          const items = [...(ref.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? [])];
          const i = items.indexOf(document.activeElement as HTMLElement);
          items[(i + (e.key === "ArrowDown" ? 1 : items.length - 1)) % items.length]?.focus();
        }
      }}
    >
      {at.view && (
        <>
          <button type="button" role="menuitem" className="menu-item" onClick={() => pick(() => onOpenRight(at.view!))}>
            <span>{split ? "Open in the right half" : "Open on the right"}</span>
            <span className="rail-menu-hint">{key}+click</span>
          </button>
          <div className="rail-menu-sep" role="separator" />
        </>
      )}
      <button type="button" role="menuitem" className="menu-item" onClick={() => pick(onCustomize)}>
        Customize sidebar…
      </button>
    </div>
  );
}

// The collapsed rail's drawer: its sections beside the drawer's row, kept 8 px
// inside the rail's top and bottom.
function DrawerFlyout({ drawer, label, nav, children, onClose }: { drawer: string; label: string; nav: React.RefObject<HTMLElement | null>; children: React.ReactNode; onClose(): void }) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ top: number; left: number } | null>(null);
  const button = useCallback(() => nav.current?.querySelector<HTMLElement>(`[data-drawer="${CSS.escape(drawer)}"]`) ?? null, [nav, drawer]);
  useOutsidePress(
    ref,
    true,
    useCallback((t: HTMLElement) => !button()?.contains(t) && onClose(), [button, onClose]),
  );
  useLayoutEffect(() => {
    const b = button()?.getBoundingClientRect();
    const r = nav.current?.getBoundingClientRect();
    const h = ref.current?.offsetHeight ?? 0;
    if (!b || !r) return;
    setPos({ left: r.right + 4, top: Math.max(r.top + 8, Math.min(b.top, r.bottom - 8 - h)) });
  }, [button, nav]);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      const b = button();
      onClose();
      b?.focus();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [button, onClose]);
  return (
    <div ref={ref} className="popover rail-flyout" role="group" aria-label={label} style={pos ?? { visibility: "hidden" }}>
      {children}
    </div>
  );
}
