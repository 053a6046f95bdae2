// The window's own title strip: sidebar toggle, logo and view title,
// resource meter, split menu, full screen and the window buttons.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { useOutsidePress } from "../components/outsidePress";
import { hasBackend, hostKind, plugin } from "../platform";
import { sysMeter, type Platform } from "../model/keys";
import { onWindowEvent, sendWindowEvent, WindowEvents } from "../model/windowEvents";
import "./titlebar.css";
import { fetchSysStats, formatMemory, formatPercent, meterGauges, meterTooltip, pollWhileVisible, type SysStats } from "./meter";
import { SPLIT_MENU, VIEWS, type PaneView, type ViewId } from "../model/views";

export interface TitleBarProps {
  title: string;
  platform: Platform;
  split: boolean;
  leftView: PaneView;
  onOpenRight(view: ViewId): void;
  onCloseSplit(): void;
  // Widgets of other features, at the start of the right side.
  extra?: ReactNode;
}

function windowCall(cmd: string) {
  if (hostKind === "desktop") plugin("window", cmd).catch(() => {});
}

const KIND_LABELS: Record<string, string> = {
  app: "Varnel",
  suwayomi: "Source server",
  webview: "Web content",
  "webview-gpu": "Web graphics",
  "webview-network": "Web network",
  other: "Other",
};

function ResourceMeter() {
  const [on, setOn] = useState(sysMeter.get);
  const [stats, setStats] = useState<SysStats | null>(null);
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  useOutsidePress(ref, open, useCallback(() => setOpen(false), []));
  useEffect(() => onWindowEvent(WindowEvents.sysMeterChanged, () => setOn(sysMeter.get())), []);
  useEffect(() => {
    if (!on || !hasBackend()) return;
    let live = true;
    const stop = pollWhileVisible(() => {
      fetchSysStats()
        .then((s) => live && s && typeof s.app_cpu === "number" && setStats(s))
        .catch(() => {});
    });
    return () => {
      live = false;
      stop();
    };
  }, [on]);
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && setOpen(false);
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [open]);
  if (!on || !stats) return null;
  const g = meterGauges(stats);
  const rows = (counted: boolean) => stats.processes.filter((p) => p.counted === counted);
  const table = (list: SysStats["processes"]) => (
    <ul className="meter-rows">
      {list.map((p) => (
        <li key={p.pid}>
          <span>{KIND_LABELS[p.kind] ?? p.kind}</span>
          <span className="meter-name">{p.name}</span>
          <span>{formatPercent(p.cpu)}</span>
          <span>{formatMemory(p.memory)}</span>
        </li>
      ))}
    </ul>
  );
  return (
    <div className="meter-wrap" ref={ref}>
      <button type="button" className="meter" title={meterTooltip(stats)} aria-label="Resource use" onClick={() => setOpen((o) => !o)}>
        {(["cpu", "ram"] as const).map((k) => (
          <span key={k} className={`gauge${g[k].hot ? " hot" : ""}`} data-gauge={k}>
            <span className="gauge-label">{k.toUpperCase()}</span>
            <span className="gauge-bar">
              <span style={{ width: `${g[k].value}%` }} />
            </span>
            <span className="gauge-value">{k === "cpu" ? formatPercent(stats.app_cpu) : formatMemory(stats.app_memory)}</span>
          </span>
        ))}
      </button>
      {open && (
        <div className="menu meter-pop" role="dialog" aria-label="Resource use by process">
          <div className="menu-head">Resource use by process</div>
          <div className="meter-head">In the meter</div>
          {table(rows(true))}
          {rows(false).length > 0 && (
            <>
              <div className="meter-head">Also Varnel, not in the meter</div>
              {table(rows(false))}
            </>
          )}
          <div className="meter-sys">
            This computer: {formatPercent(stats.sys_cpu)} CPU ({stats.cpu_count} cores) · {formatMemory(stats.sys_memory_used)} of{" "}
            {formatMemory(stats.sys_memory_total)} RAM in use
          </div>
        </div>
      )}
    </div>
  );
}

function useFullscreen(): [boolean, () => void] {
  const [full, setFull] = useState(false);
  useEffect(() => {
    const read = () => {
      if (hostKind === "desktop")
        plugin<boolean>("window", "is_fullscreen")
          .then((v) => setFull(v === true))
          .catch(() => {});
      else setFull(!!document.fullscreenElement);
    };
    read();
    window.addEventListener("resize", read);
    document.addEventListener("fullscreenchange", read);
    return () => {
      window.removeEventListener("resize", read);
      document.removeEventListener("fullscreenchange", read);
    };
  }, []);
  const toggle = () => {
    if (hostKind === "desktop") {
      plugin("window", "set_fullscreen", { fullscreen: !full }).catch(() => {});
      setFull(!full);
    } else if (document.fullscreenElement) document.exitFullscreen?.().catch(() => {});
    else document.documentElement.requestFullscreen?.().catch(() => {});
  };
  return [full, toggle];
}

export function TitleBar({ title, platform, split, leftView, onOpenRight, onCloseSplit, extra }: TitleBarProps) {
  const [menu, setMenu] = useState(false);
  const menuRef = useRef<HTMLDivElement>(null);
  useOutsidePress(menuRef, menu, useCallback(() => setMenu(false), []));
  const [railOpen, setRailOpen] = useState(true);
  useEffect(
    () =>
      onWindowEvent(WindowEvents.railState, (d) => {
        const v = d as { collapsed?: boolean; expanded?: boolean } | boolean | null;
        if (typeof v === "boolean") setRailOpen(v);
        else if (v && typeof v.collapsed === "boolean") setRailOpen(!v.collapsed);
        else if (v && typeof v.expanded === "boolean") setRailOpen(v.expanded);
      }),
    [],
  );
  const [full, toggleFull] = useFullscreen();
  const mod = platform === "mac" ? "⌘" : "Ctrl+";
  const railTip = `${railOpen ? "Hide" : "Show"} sidebar (${mod}B)`;

  return (
    <header className="titlebar" data-drag-region>
      <div className="titlebar-left" data-drag-region>
        {platform === "mac" && (
          <div className="traffic">
            <button type="button" className="tl close" aria-label="Close" title="Close" onClick={() => windowCall("close")} />
            <button type="button" className="tl min" aria-label="Minimize" title="Minimize" onClick={() => windowCall("minimize")} />
            <button type="button" className="tl zoom" aria-label="Zoom" title="Zoom" onClick={() => windowCall("toggle_maximize")} />
          </div>
        )}
        <button
          type="button"
          className={`icon-btn${railOpen ? " pressed" : ""}`}
          aria-pressed={railOpen}
          aria-label={railTip}
          title={railTip}
          onClick={() => sendWindowEvent(WindowEvents.railToggle)}
        >
          <span className="rail-glyph" aria-hidden="true" />
        </button>
        <span className="logo" aria-hidden="true">
          <i />
          <i />
          <i />
          <i />
        </span>
        <span className="brand">varnel</span>
        <span className="brand-sub">desktop</span>
        <span className="beta">beta</span>
        <span className="dot">·</span>
        <span className="titlebar-title">{title}</span>
      </div>
      <div className="titlebar-right" data-drag-region>
        {extra}
        <ResourceMeter />
        <div className="split-wrap" ref={menuRef}>
          <button
            type="button"
            className={`icon-btn${split ? " pressed" : ""}`}
            title={split ? "Close split view" : "Open on the right"}
            aria-label={split ? "Close split view" : "Open on the right"}
            aria-haspopup={split ? undefined : "menu"}
            aria-expanded={split ? undefined : menu}
            onClick={() => (split ? onCloseSplit() : setMenu((m) => !m))}
          >
            <span className="split-glyph" aria-hidden="true" />
          </button>
          {menu && (
            <div className="menu" role="menu" aria-label="Open on the right">
              <div className="menu-head">Open on the right</div>
              {SPLIT_MENU.map((v) => {
                const label = VIEWS[v].label!;
                const left = leftView === v;
                return (
                  <button
                    key={v}
                    type="button"
                    role="menuitem"
                    className="menu-item"
                    disabled={left}
                    title={left ? `${label} is already open on the left` : undefined}
                    onClick={() => {
                      setMenu(false);
                      onOpenRight(v);
                    }}
                  >
                    {label}
                    {left && <span className="tag">left</span>}
                  </button>
                );
              })}
            </div>
          )}
        </div>
        <button
          type="button"
          className={`icon-btn${full ? " pressed" : ""}`}
          aria-label={full ? "Exit full screen" : "Full screen"}
          title={full ? "Exit full screen" : "Full screen"}
          onClick={toggleFull}
        >
          {full ? "⤡" : "⤢"}
        </button>
        {platform !== "mac" && (
          <div className="window-buttons">
            <span className="divider" />
            <button type="button" className="icon-btn" aria-label="Minimize" title="Minimize" onClick={() => windowCall("minimize")}>
              –
            </button>
            <button
              type="button"
              className="icon-btn"
              aria-label="Maximize or restore"
              title="Maximize or restore"
              onClick={() => windowCall("toggle_maximize")}
            >
              ▢
            </button>
            <button type="button" className="icon-btn close" aria-label="Close" title="Close" onClick={() => windowCall("close")}>
              ✕
            </button>
          </div>
        )}
      </div>
    </header>
  );
}
