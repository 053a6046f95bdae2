// The series translation dialog ("Notes" in the reader's Translate menu)
// and the glossary editor at its top: names and terms translated a set way.
import { useMemo, useRef, useState, type ReactNode } from "react";
import { useEscapeToClose, useModalFocus } from "../components/modal";
import { addTerm, removeTerm, useGlossary } from "./glossary";
import { languageName } from "./logic";
import { notesOpsFor, SeriesNotes, type NotesOps } from "./SeriesNotes";
import "./translate.css";

export function GlossaryEditor({ seriesKey, source, target }: { seriesKey: string; source: string; target: string }) {
  const glossary = useGlossary(seriesKey);
  const [from, setFrom] = useState("");
  const [to, setTo] = useState("");
  const blank = from.trim() === "";
  const add = () => {
    if (blank) return;
    addTerm(seriesKey, from, to);
    setFrom("");
    setTo("");
  };
  const onKey = (e: React.KeyboardEvent) => {
    if (e.key !== "Enter") return;
    e.preventDefault();
    add();
  };
  return (
    <section className="gl" aria-label="Glossary">
      <h3 className="gl-label">Glossary</h3>
      {glossary.length > 0 && (
        <ul className="gl-list">
          {glossary.map((t) => (
            <li key={t.from} className="gl-row">
              <span>
                {t.from} → {t.to || <em className="gl-kept">kept as is</em>}
              </span>
              <button type="button" className="gl-remove" aria-label={`Remove ${t.from} from the glossary`} title="Remove" onClick={() => removeTerm(seriesKey, t.from)}>
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      <div className="gl-add">
        <input
          type="text"
          aria-label="Term"
          value={from}
          disabled={!seriesKey}
          placeholder={`${languageName(source)} (a name, a place…)`}
          onChange={(e) => setFrom(e.target.value)}
          onKeyDown={onKey}
        />
        <input
          type="text"
          aria-label="Its translation"
          value={to}
          disabled={!seriesKey}
          placeholder={`${languageName(target)} — empty: kept as is`}
          onChange={(e) => setTo(e.target.value)}
          onKeyDown={onKey}
        />
        <button type="button" className="tr-btn" disabled={blank || !seriesKey} onClick={add}>
          Add
        </button>
      </div>
      <p className="gl-note">Names and terms translated a set way (“Light” stays “Light”, not “la luz”). Changes apply at once.</p>
    </section>
  );
}

// Below the glossary: the series notes (through `notes`, else straight on the
// backend), then `children`.
export function SeriesTranslationDialog({
  seriesKey,
  title,
  source,
  target,
  onClose,
  notes,
  children,
}: {
  seriesKey: string;
  title: string;
  source: string;
  target: string;
  onClose(): void;
  notes?: NotesOps;
  children?: ReactNode;
}) {
  const box = useRef<HTMLDivElement>(null);
  useModalFocus(box);
  const ops = useMemo(() => notes ?? notesOpsFor(seriesKey), [notes, seriesKey]);
  // Escape anywhere in the window closes the dialog.
  useEscapeToClose(onClose);
  return (
    <div className="st-backdrop" onPointerDown={(e) => e.target === e.currentTarget && onClose()}>
      <div
        ref={box}
        className="gl-dialog"
        role="dialog"
        aria-modal="true"
        aria-label="Translate · this series"
        onKeyDown={(e) => e.stopPropagation()}
      >
        <header className="st-head">
          <div>
            <p className="gl-kicker">Translate · this series</p>
            <h2>{title}</h2>
          </div>
          <button type="button" className="tr-btn" onClick={onClose}>
            Close
          </button>
        </header>
        <div className="gl-body">
          <GlossaryEditor seriesKey={seriesKey} source={source} target={target} />
          <SeriesNotes ops={ops} onClose={onClose} />
          {children}
        </div>
      </div>
    </div>
  );
}
