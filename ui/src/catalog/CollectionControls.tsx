// The reading status and collections of one catalog series, as two
// drop-downs (the series screen and Discover place them).
import { useEffect, useRef, useState } from "react";
import { useOutsidePress } from "../components/outsidePress";
import { readRaw } from "../model/settings";
import { onWindowEvent, WindowEvents } from "../model/windowEvents";
import { discoverDownloads } from "./state";
import { STATUSES } from "./collections";
import { collectionsModel, useCatalog, useCollections } from "./state";
import { findByTitle } from "./titles";
import { idOf, type CatalogSeries } from "./types";

const WATCH_KEY = "varnel.plugin.mangatrelo";
const ICONS: Record<string, string> = { reading: "▶", planning: "☰", completed: "✓", onhold: "⏸", dropped: "✕" };

function Dropdown({ label, on, badge, children }: { label: string; on: boolean; badge?: number; children: (close: () => void) => React.ReactNode }) {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  useOutsidePress(ref, open, () => setOpen(false));
  return (
    <div className="coll-dd" ref={ref} onKeyDown={(e) => e.key === "Escape" && setOpen(false)}>
      <button className={`btn${on ? " on" : ""}`} aria-expanded={open} aria-haspopup="menu" onClick={() => setOpen(!open)}>
        {label}
        {badge ? <span className="coll-badge">{badge}</span> : null}
      </button>
      {open && (
        <div className="coll-menu" role="menu">
          {children(() => setOpen(false))}
        </div>
      )}
    </div>
  );
}

export function CollectionControls({ series }: { series: CatalogSeries }) {
  const data = useCollections();
  const [naming, setNaming] = useState(false);
  const id = idOf(series);
  const model = collectionsModel();
  const current = data.status[id];
  const currentLabel = STATUSES.find((s) => s.key === current)?.label;
  const holding = data.collections.filter((c) => c.ids.includes(id)).length;
  return (
    <div className="coll-controls">
      <Dropdown label={currentLabel ? `${ICONS[current]} ${currentLabel}` : "Status"} on={!!currentLabel}>
        {(close) => (
          <>
            {STATUSES.map((s) => (
              <button
                key={s.key}
                role="menuitemradio"
                aria-checked={current === s.key}
                onClick={() => {
                  model.setStatus(id, current === s.key ? null : s.key);
                  close();
                }}
              >
                {ICONS[s.key]} {s.label} {current === s.key ? "✓" : ""}
              </button>
            ))}
            {currentLabel && (
              <>
                <hr />
                <button
                  role="menuitem"
                  onClick={() => {
                    model.setStatus(id, null);
                    close();
                  }}
                >
                  Remove from list
                </button>
              </>
            )}
          </>
        )}
      </Dropdown>
      <Dropdown label="Collections" on={holding > 0} badge={holding}>
        {() => (
          <>
            {!data.collections.length && <p>No collections yet — create one below.</p>}
            {data.collections.map((c) => (
              <button key={c.id} role="menuitemcheckbox" aria-checked={c.ids.includes(id)} onClick={() => model.toggleInCollection(c.id, id)}>
                {c.ids.includes(id) ? "✓" : "+"} {c.name}
              </button>
            ))}
            {naming ? (
              <input
                autoFocus
                placeholder="Name…"
                aria-label="New collection name"
                onBlur={(e) => {
                  setNaming(false);
                  const made = model.createCollection(e.target.value);
                  if (made) model.toggleInCollection(made, id);
                }}
                onKeyDown={(e) => {
                  if (e.key === "Enter") (e.target as HTMLInputElement).blur();
                  if (e.key === "Escape") {
                    (e.target as HTMLInputElement).value = "";
                    setNaming(false);
                  }
                }}
              />
            ) : (
              <button role="menuitem" onClick={() => setNaming(true)}>
                + New collection
              </button>
            )}
          </>
        )}
      </Dropdown>
    </div>
  );
}

// On a library series: the controls of the catalog record of the same title,
// and while the new-chapter watch is on, links to it on the user's sources.
export function LibraryCollectionControls({ title }: { title: string }) {
  const catalog = useCatalog();
  const record = findByTitle(title, catalog);
  const watch = useWatchOn();
  if (!record || !idOf(record)) return null;
  return (
    <>
      <CollectionControls series={record} />
      {watch && <SourceLinks series={record} />}
    </>
  );
}

function useWatchOn(): boolean {
  const [on, setOn] = useState(() => readRaw(WATCH_KEY) === "1");
  useEffect(() => onWindowEvent(WindowEvents.mangatrelo, () => setOn(readRaw(WATCH_KEY) === "1")), []);
  return on;
}

// One button per installed source; one where the series is not found says so
// for a moment.
function SourceLinks({ series }: { series: CatalogSeries }) {
  const seam = discoverDownloads();
  const [list, setList] = useState<{ id: string; label: string }[]>([]);
  const [missing, setMissing] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    void seam.sources?.(false).then((l) => live && setList(l));
    return () => {
      live = false;
    };
  }, [seam]);
  useEffect(() => {
    if (!missing) return;
    const t = setTimeout(() => setMissing(null), 2600);
    return () => clearTimeout(t);
  }, [missing]);
  if (!list.length || !seam.openOnSource) return null;
  return (
    <div className="coll-sources" role="group" aria-label="Open on your sources">
      {list.map((src) => (
        <button key={src.id} className="btn small" title={`Open on ${src.label}`} onClick={() => void seam.openOnSource?.(series, src.id).then((ok) => !ok && setMissing(src.id))}>
          {missing === src.id ? "Not found" : `${src.label} ↗`}
        </button>
      ))}
    </div>
  );
}
