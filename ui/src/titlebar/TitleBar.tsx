// The window's own title strip: logo, view title, split menu and window
// buttons. Other parts of the strip arrive with their modules.
import { useCallback, useRef, useState } from "react";
import { useOutsidePress } from "../components/outsidePress";
import { hostKind, plugin } from "../platform";
import type { Platform } from "../settings/keys";
import { SPLIT_MENU, VIEWS, type PaneView, type ViewId } from "../shell/views";

export interface TitleBarProps {
  title: string;
  platform: Platform;
  split: boolean;
  leftView: PaneView;
  onOpenRight(view: ViewId): void;
  onCloseSplit(): void;
}

function windowCall(cmd: string) {
  if (hostKind === "desktop") plugin("window", cmd).catch(() => {});
}

export function TitleBar({ title, platform, split, leftView, onOpenRight, onCloseSplit }: TitleBarProps) {
  const [menu, setMenu] = useState(false);
  const menuRef = useRef<HTMLDivElement>(null);
  useOutsidePress(menuRef, menu, useCallback(() => setMenu(false), []));

  return (
    <header className="titlebar" data-drag-region>
      <div className="titlebar-left" data-drag-region>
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
              onClick={() => windowCall("toggleMaximize")}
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
