// The "Customize sidebar" dialog: the rail's layout as rows under Top, Bottom
// and Hidden, moved by dragging a grip or with ↑/↓ on it. Saves every change.
import { useEffect, useLayoutEffect, useRef, useState, type DragEvent, type KeyboardEvent } from "react";
import { useModalFocus } from "../components/modal";
import { VIEWS } from "../model/views";
import { onWindowEvent, WindowEvents } from "../model/windowEvents";
import { DrawerIcon, SectionIcon } from "./icons";
import {
  ALWAYS_SHOWN,
  dropTarget,
  findRailItem,
  hideRailItem,
  isDrawer,
  loadRailLayout,
  moveRailItem,
  newRailDrawer,
  renameRailDrawer,
  resetRailLayout,
  saveRailLayout,
  stepRailItem,
  ungroupRailDrawer,
  unhideRailItem,
  type MoveTarget,
  type RailDrawer,
  type RailEntry,
  type RailLayout,
  type SectionId,
  type Zone,
} from "./layout";

const ALWAYS_TIP: Record<string, string> = {
  library: "Library always stays on the rail, with its folders",
  settings: "Settings always stays on the rail, so a layout can always be undone",
};
const ZONE_NAME = { top: "Top", bottom: "Bottom", hidden: "Hidden" } as const;

const sectionLabel = (id: SectionId) => VIEWS[id].label ?? id;

function labelOf(layout: RailLayout, id: string): string {
  const d = [...layout.top, ...layout.bottom].find((e): e is RailDrawer => isDrawer(e) && e.id === id);
  return d ? d.name : sectionLabel(id as SectionId);
}

// Where a moved item now stands, for the announcement.
function placeOf(layout: RailLayout, id: string): string {
  const at = findRailItem(layout, id);
  if (!at || at.zone === "hidden") return ZONE_NAME.hidden;
  const list = layout[at.zone];
  if (at.drawer === undefined) return `${ZONE_NAME[at.zone]}, ${at.index + 1} of ${list.length}`;
  const d = list[at.drawer] as RailDrawer;
  return `in ${d.name}, ${at.index + 1} of ${d.items.length}`;
}

type Where = "before" | "after" | "into";
interface Over {
  key: string;
  where: Where;
}

export function CustomizeDialog({ onClose }: { onClose(): void }) {
  const ref = useRef<HTMLDivElement>(null);
  useModalFocus(ref);
  const [layout, setLayout] = useState<RailLayout>(loadRailLayout);
  const [message, setMessage] = useState("");
  const [focus, setFocus] = useState<{ id: string; name?: boolean } | null>(null);
  const dragging = useRef<string | null>(null);
  const [over, setOver] = useState<Over | null>(null);

  useEffect(() => onWindowEvent(WindowEvents.railLayout, (d) => setLayout((d as RailLayout) ?? loadRailLayout())), []);

  useLayoutEffect(() => {
    if (!focus || !ref.current) return;
    const sel = focus.name ? `[data-name="${CSS.escape(focus.id)}"]` : `[data-grip="${CSS.escape(focus.id)}"]`;
    const el = ref.current.querySelector<HTMLInputElement>(sel);
    if (el) {
      el.focus();
      if (focus.name) el.select();
    }
    setFocus(null);
  }, [focus, layout]);

  const say = (m: string) => {
    // a repeated text is still read out
    setMessage("");
    requestAnimationFrame(() => setMessage(m));
  };
  const save = (next: RailLayout) => {
    if (next !== layout) setLayout(saveRailLayout(next));
  };

  const step = (id: string, dir: 1 | -1) => {
    const next = stepRailItem(layout, id, dir);
    if (next === layout) return;
    save(next);
    setFocus({ id });
    say(`${labelOf(layout, id)}: ${placeOf(next, id)}`);
  };

  const drop = (id: string, target: MoveTarget) => {
    const label = labelOf(layout, id);
    const next = moveRailItem(layout, id, dropTarget(layout, id, target));
    if (next === layout) return say(`${label} can't go there`);
    save(next);
    say(`${label}: ${placeOf(next, id)}`);
  };

  const startDrawer = (id: SectionId) => {
    const r = newRailDrawer(layout, id);
    if (!r.drawer) return;
    save(r.layout);
    setFocus({ id: r.drawer, name: true });
    say(`New drawer with ${sectionLabel(id)}. Name it.`);
  };

  const ungroup = (d: RailDrawer) => {
    save(ungroupRailDrawer(layout, d.id));
    setFocus({ id: d.items[0] });
    say(`${d.name} ungrouped. Its sections are back on the rail.`);
  };

  const hide = (id: SectionId) => {
    save(hideRailItem(layout, id));
    setFocus({ id });
    say(`${sectionLabel(id)}: ${ZONE_NAME.hidden}`);
  };
  const unhide = (id: SectionId) => {
    const next = unhideRailItem(layout, id);
    save(next);
    setFocus({ id });
    say(`${sectionLabel(id)}: ${placeOf(next, id)}`);
  };

  // Drag and drop. A row's target depends on the pointer's height in it.
  const whereIn = (e: DragEvent, into: boolean): Where => {
    const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
    const y = (e.clientY - r.top) / Math.max(1, r.height);
    if (into) return y < 0.35 ? "before" : "into";
    return y < 0.5 ? "before" : "after";
  };
  const dropZone = (key: string, into: boolean, target: (w: Where) => MoveTarget) => ({
    onDragOver: (e: DragEvent) => {
      if (!dragging.current) return;
      e.preventDefault();
      e.stopPropagation();
      e.dataTransfer.dropEffect = "move";
      const where = whereIn(e, into);
      if (over?.key !== key || over.where !== where) setOver({ key, where });
    },
    onDrop: (e: DragEvent) => {
      const id = dragging.current;
      if (!id) return;
      e.preventDefault();
      e.stopPropagation();
      dragging.current = null;
      setOver(null);
      drop(id, target(whereIn(e, into)));
    },
  });
  const overClass = (key: string) => (over?.key === key ? ` drop-${over.where}` : "");

  const grip = (id: string, label: string) => (
    <button
      type="button"
      className="rc-grip"
      data-grip={id}
      draggable
      aria-label={`Move ${label}`}
      title="Drag, or press ↑ or ↓"
      onKeyDown={(e: KeyboardEvent) => {
        if (e.key !== "ArrowUp" && e.key !== "ArrowDown") return;
        e.preventDefault();
        step(id, e.key === "ArrowUp" ? -1 : 1);
      }}
      onDragStart={(e) => {
        dragging.current = id;
        e.dataTransfer.effectAllowed = "move";
        e.dataTransfer.setData("text/plain", id);
      }}
      onDragEnd={() => {
        dragging.current = null;
        setOver(null);
      }}
    >
      ⠿
    </button>
  );

  const sectionRow = (id: SectionId, key: string, target: (w: Where) => MoveTarget, opts: { topLevel?: boolean; hidden?: boolean; indent?: boolean }) => {
    const label = sectionLabel(id);
    const always = ALWAYS_SHOWN.has(id);
    return (
      <li key={id} className={`rc-row${opts.indent ? " rc-indent" : ""}${overClass(key)}`} data-id={id} {...dropZone(key, false, target)}>
        {grip(id, label)}
        <span className="rc-icon" aria-hidden="true">
          <SectionIcon id={id} />
        </span>
        <span className="rc-label">{label}</span>
        {always && (
          <span className="rc-always" title={ALWAYS_TIP[id]}>
            Always shown
          </span>
        )}
        <span className="rc-actions">
          {opts.topLevel && !always && (
            <button type="button" className="btn small" aria-label={`Start a drawer with ${label}`} title="Start a drawer with this section" onClick={() => startDrawer(id)}>
              New drawer
            </button>
          )}
          {!opts.hidden && !always && (
            <button type="button" className="btn small" aria-label={`Hide ${label}`} onClick={() => hide(id)}>
              Hide
            </button>
          )}
          {opts.hidden && (
            <button type="button" className="btn small" aria-label={`Show ${label}`} onClick={() => unhide(id)}>
              Show
            </button>
          )}
        </span>
      </li>
    );
  };

  const drawerRow = (d: RailDrawer, zone: Zone, i: number) => {
    const key = `${zone}:${d.id}`;
    return (
      <li key={d.id} className="rc-drawer" data-id={d.id}>
        <div
          className={`rc-row rc-drawer-head${overClass(key)}`}
          {...dropZone(key, true, (w) => (w === "into" ? { zone, drawer: d.id, index: 0 } : { zone, index: i }))}
        >
          {grip(d.id, d.name)}
          <span className="rc-icon" aria-hidden="true">
            <DrawerIcon open />
          </span>
          <DrawerName drawer={d} onRename={(name) => save(renameRailDrawer(layout, d.id, name))} />
          <span className="rc-actions">
            <button type="button" className="btn small" aria-label={`Ungroup ${d.name}`} onClick={() => ungroup(d)}>
              Ungroup
            </button>
          </span>
        </div>
        <ul className="rc-items" aria-label={d.name}>
          {d.items.map((id, j) =>
            sectionRow(id, `${key}:${id}`, (w) => ({ zone, drawer: d.id, index: w === "before" ? j : j + 1 }), { indent: true }),
          )}
        </ul>
      </li>
    );
  };

  const entryRow = (zone: Zone) => (e: RailEntry, i: number) =>
    isDrawer(e) ? drawerRow(e, zone, i) : sectionRow(e, `${zone}:${e}`, (w) => ({ zone, index: w === "before" ? i : i + 1 }), { topLevel: true });

  const zoneList = (zone: Zone | "hidden") => {
    const key = `end:${zone}`;
    const rows =
      zone === "hidden"
        ? layout.hidden.map((id, h) => sectionRow(id, `hidden:${id}`, (w) => ({ zone, index: w === "before" ? h : h + 1 }), { hidden: true }))
        : layout[zone].map(entryRow(zone));
    return (
      <section className={`rc-zone${overClass(key)}`} aria-labelledby={`rc-${zone}`} data-zone={zone} {...dropZone(key, false, () => ({ zone, index: Infinity }))}>
        <h3 id={`rc-${zone}`}>{ZONE_NAME[zone]}</h3>
        {rows.length > 0 || zone !== "hidden" ? (
          <ul className="rc-list" aria-labelledby={`rc-${zone}`}>
            {rows}
          </ul>
        ) : (
          <p className="rc-empty">Nothing hidden. Drop a section here to hide it.</p>
        )}
      </section>
    );
  };

  return (
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div
        ref={ref}
        className="modal rail-customize"
        role="dialog"
        aria-modal="true"
        aria-labelledby="rc-title"
        aria-describedby="rc-intro"
        onKeyDown={(e) => {
          if (e.key !== "Escape") return;
          e.preventDefault();
          onClose();
        }}
      >
        <div className="modal-eyebrow">Sidebar</div>
        <h2 id="rc-title">Customize sidebar</h2>
        <p id="rc-intro" className="modal-body">
          Drag a row by its grip, or focus the grip and press ↑ or ↓. Drawers fold several sections under one button.
        </p>
        <div className="rc-zones">
          {zoneList("top")}
          {zoneList("bottom")}
          {zoneList("hidden")}
        </div>
        <p className="rc-status" role="status" aria-live="polite">
          {message}
        </p>
        <div className="modal-buttons">
          <button
            type="button"
            className="btn"
            onClick={() => {
              setLayout(resetRailLayout());
              say("Sidebar reset to the default layout");
            }}
          >
            Reset to default
          </button>
          <button type="button" className="btn primary" onClick={onClose}>
            Done
          </button>
        </div>
      </div>
    </div>
  );
}

// The draft stays as typed (an empty name is stored as the default name).
function DrawerName({ drawer, onRename }: { drawer: RailDrawer; onRename(name: string): void }) {
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <input
      className="rc-name"
      aria-label="Drawer name"
      data-name={drawer.id}
      maxLength={40}
      value={draft ?? drawer.name}
      onChange={(e) => {
        setDraft(e.target.value);
        onRename(e.target.value);
      }}
      onBlur={() => setDraft(null)}
    />
  );
}
