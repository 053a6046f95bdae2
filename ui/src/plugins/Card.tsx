// The frame every plug-in card shares: head, tagline and badges, the feature
// list, the release-notes banner and dialog, and the footer.
import { useRef, useState } from "react";
import { InfoTip } from "../components/InfoTip";
import { useModalFocus, useEscapeToClose } from "../components/modal";
import { NewPill } from "../components/NewPill";
import type { PluginCardProps, PluginFeature, PluginPill } from "../model/services";
import { CATEGORIES, foldFeatures, markNotesSeen, notesSummary, unseenNotes, updateNotes, type PluginRelease } from "./notes";

export type PillState = PluginPill;

const PILL_TONE: Record<PillState, string> = {
  On: "green",
  Off: "dim",
  Connected: "green",
  "Starting up…": "accent pulse",
  "Installed · stopped": "dim",
  "Paused · starts when needed": "dim",
  "Not connected": "faint",
};

export function StatusPill({ state }: { state: PillState }) {
  return (
    <span className={`plugin-pill ${PILL_TONE[state]}`}>
      <span className="plugin-pill-dot" aria-hidden="true" />
      {state}
    </span>
  );
}

export type Feature = PluginFeature;

export const ready = (...lines: string[]): Feature[] => lines.map((text) => ({ text }));
export const soon = (...lines: string[]): Feature[] => lines.map((text) => ({ text, soon: true }));

function Features({ lines }: { lines: Feature[] }) {
  const [open, setOpen] = useState(false);
  const { shown, toggle } = foldFeatures(lines, open);
  return (
    <>
      <ul className="plugin-features">
        {shown.map((f) => (
          <li key={f.text} className={f.soon ? "soon" : "ready"}>
            {f.soon ? <span className="plugin-soon">SOON</span> : <span className="plugin-check" aria-hidden="true">✓</span>}
            {f.text}
          </li>
        ))}
      </ul>
      {toggle && (
        <button type="button" className="link plugin-more" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
          {open ? "Show fewer" : `All ${lines.length} features`}
        </button>
      )}
    </>
  );
}

export type CardProps = PluginCardProps;

export function PluginCard(p: CardProps) {
  return (
    <section className="plugin-card" aria-label={p.name} data-plugin={p.id}>
      <header className="plugin-head">
        <span className="plugin-icon" aria-hidden="true" style={{ background: `linear-gradient(135deg, ${p.gradient[0]}, ${p.gradient[1]})` }}>
          {p.icon}
        </span>
        <div className="plugin-title">
          <div className="plugin-name-row">
            <h3>{p.name}</h3>
            <InfoTip label={`What ${p.name} does`} title={p.name} body={p.about} />
          </div>
          <div className="plugin-tagline">{p.tagline}</div>
        </div>
        <StatusPill state={p.pill} />
      </header>
      <div className="plugin-badges">
        {p.fresh && <NewPill feature={p.fresh} />}
        {p.version && <span className="plugin-version">v{p.version}</span>}
      </div>
      <Features lines={p.features} />
      {p.notes && <ReleaseBanner id={p.id} name={p.name} pending={p.notes.pending} onInstall={p.notes.onInstall} />}
      <footer className="plugin-foot">
        <div className="plugin-note">{p.note}</div>
        {p.children && <div className="plugin-actions">{p.children}</div>}
      </footer>
    </section>
  );
}

function ReleaseBanner({ id, name, pending, onInstall }: { id: string; name: string; pending: { rawJson?: unknown } | null; onInstall(): void }) {
  // unseen notes are fixed when the card first shows; update notes follow the pending update
  const [unseen, setUnseen] = useState(() => unseenNotes(id));
  const [open, setOpen] = useState(false);
  const update = updateNotes(id, pending);
  const isUpdate = update.length > 0;
  const notes = isUpdate ? update : unseen;
  if (notes.length === 0) return null;
  const { headline, total } = notesSummary(notes);
  const version = notes[0].version;
  const dismiss = () => {
    markNotesSeen(id);
    setUnseen([]);
  };
  return (
    <div className={`plugin-notes${isUpdate ? " update" : ""}`}>
      <span className="plugin-notes-icon" aria-hidden="true">
        {isUpdate ? "⤓" : "✦"}
      </span>
      <button type="button" className="plugin-notes-text" onClick={() => setOpen(true)}>
        <span className="plugin-notes-head">
          {isUpdate ? "Update available" : "Updated"} v{version}
        </span>
        <span className="plugin-notes-line">{headline}</span>
        <span className="plugin-notes-link">{total > 1 ? `See all ${total} changes →` : "What's new →"}</span>
      </button>
      {isUpdate ? (
        <button type="button" className="btn small primary" onClick={onInstall}>
          Update
        </button>
      ) : (
        <button type="button" className="icon-btn plugin-notes-x" title="Dismiss" aria-label={`Dismiss ${name} update notes`} onClick={dismiss}>
          ×
        </button>
      )}
      {open && (
        <NotesDialog
          name={name}
          notes={notes}
          update={isUpdate}
          onClose={() => setOpen(false)}
          onInstall={() => {
            setOpen(false);
            onInstall();
          }}
          onGotIt={() => {
            setOpen(false);
            dismiss();
          }}
        />
      )}
    </div>
  );
}

function NotesDialog({ name, notes, update, onClose, onInstall, onGotIt }: {
  name: string;
  notes: PluginRelease[];
  update: boolean;
  onClose(): void;
  onInstall(): void;
  onGotIt(): void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  useModalFocus(ref);
  useEscapeToClose(onClose);
  const version = notes[0].version;
  return (
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={ref} className="modal plugin-notes-dialog" role="dialog" aria-modal="true" aria-label={`${name} v${version}: what's new`}>
        <button type="button" className="icon-btn plugin-dialog-x" aria-label="Close" title="Close" onClick={onClose}>
          ×
        </button>
        <div className="modal-eyebrow">{update ? "Update available" : "What's new"}</div>
        <h2>
          {name} v{version}
        </h2>
        {notes.map((r) => (
          <div key={r.version} className="plugin-release">
            {notes.length > 1 && <h4>v{r.version}</h4>}
            {CATEGORIES.filter((c) => (r[c.key]?.length ?? 0) > 0).map((c) => (
              <div key={c.key} className="plugin-release-cat">
                <span className={`plugin-tag ${c.tone}`}>{c.label}</span>
                <ul>
                  {r[c.key]!.map((t) => (
                    <li key={t}>{t}</li>
                  ))}
                </ul>
              </div>
            ))}
          </div>
        ))}
        <div className="plugin-dialog-actions">
          {update ? (
            <>
              <button type="button" className="btn" onClick={onClose}>
                Later
              </button>
              <button type="button" className="btn primary" onClick={onInstall}>
                Update Varnel
              </button>
            </>
          ) : (
            <button type="button" className="btn primary" onClick={onGotIt}>
              Got it
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
