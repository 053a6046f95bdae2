// The sidebar rail: one button per section, the notifications popover with
// the job queue. The customizable layout, drawers and library folders
// belong to the rail's own module as it grows.
import { useCallback, useRef, useState } from "react";
import { useOutsidePress } from "../components/outsidePress";
import { QueueTab } from "../jobs/QueueTab";
import { useModalFocus } from "../components/modal";
import { VIEWS, type PaneView, type ViewId } from "../shell/views";

const TOP: ViewId[] = ["library", "discover", "collections", "social", "organize", "optimize", "duplicates", "pages", "flows"];
const BOTTOM: ViewId[] = ["plugins", "downloads", "share", "requests", "settings"];

const TOOL_KIND: Partial<Record<ViewId, string[]>> = {
  organize: ["organize"],
  optimize: ["optimize"],
  duplicates: ["dedup", "dedup_delete"],
  pages: ["page_edit"],
};

export interface RailProps {
  current: PaneView;
  other: PaneView | null;
  activeKinds: Set<string>;
  fresh: Set<string>;
  onNavigate(view: ViewId): void;
  onOpenRight(view: ViewId): void;
}

export function Rail({ current, other, activeKinds, fresh, onNavigate, onOpenRight }: RailProps) {
  const [popover, setPopover] = useState(false);
  const busy = activeKinds.size > 0;
  const item = (view: ViewId) => {
    const info = VIEWS[view];
    const running = (TOOL_KIND[view] ?? []).some((k) => activeKinds.has(k));
    const shown = current === view || (view === "library" && (current === "series" || current === "reader"));
    return (
      <button
        key={view}
        type="button"
        className={`rail-item${shown ? " current" : ""}${other === view ? " other" : ""}`}
        title={info.tooltip}
        aria-current={shown ? "page" : undefined}
        data-view={view}
        onClick={(e) => (e.altKey ? onOpenRight(view) : onNavigate(view))}
        onContextMenu={(e) => {
          e.preventDefault();
          onOpenRight(view);
        }}
      >
        <span className="rail-icon" aria-hidden="true">
          {info.label!.slice(0, 1)}
        </span>
        <span className="rail-label">{info.label}</span>
        {running && <span className="rail-dot running" aria-hidden="true" />}
        {!running && fresh.has(view) && <span className="rail-dot new" role="img" aria-label="New" title="Something new here" />}
      </button>
    );
  };
  return (
    <nav className="rail" aria-label="Sections">
      <div className="rail-block">{TOP.map(item)}</div>
      <div className="rail-block rail-bottom">
        <button
          type="button"
          className={`rail-item${popover ? " current" : ""}`}
          title="Notifications and queue"
          aria-expanded={popover}
          onClick={() => setPopover((p) => !p)}
        >
          <span className="rail-icon" aria-hidden="true">
            ≡
          </span>
          <span className="rail-label">Activity</span>
          {busy && <span className="rail-dot running" aria-hidden="true" />}
        </button>
        {BOTTOM.map(item)}
      </div>
      {popover && <ActivityPopover onClose={() => setPopover(false)} onNavigate={onNavigate} />}
    </nav>
  );
}

function ActivityPopover({ onClose, onNavigate }: { onClose(): void; onNavigate(v: ViewId): void }) {
  const ref = useRef<HTMLDivElement>(null);
  useModalFocus(ref);
  useOutsidePress(
    ref,
    true,
    useCallback((t: HTMLElement) => !t.closest(".rail-item") && onClose(), [onClose]),
  );
  return (
    <div
      ref={ref}
      className="popover rail-popover"
      role="dialog"
      aria-labelledby="activity-title"
      onKeyDown={(e) => e.key === "Escape" && onClose()}
    >
      <h2 id="activity-title" className="sr-only">
        Activity
      </h2>
      <div className="tabs" role="tablist">
        <button type="button" role="tab" aria-selected="true" className="tab current">
          Queue
        </button>
      </div>
      <div role="tabpanel">
        <QueueTab onDownloads={() => onNavigate("downloads")} />
      </div>
    </div>
  );
}
