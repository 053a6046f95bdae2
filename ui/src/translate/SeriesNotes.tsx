// The series notes part of the series translation dialog: with a local
// model, the story so far, characters, glossary suggestions, the reader's
// instructions and the footer (update, forget, save & retranslate); with
// any other engine a hint and "Done".
import { useEffect, useState } from "react";
import type { SeriesContext } from "../model/wire";
import { addTerm, glossaryOf } from "./glossary";
import { forgetNotes, learnNotes, loadNotes, resolveSuggestion, saveNotes } from "./api";
import { engineSetting, llmUrl } from "./prefs";
import { plural } from "./logic";
import type { ReaderTranslation } from "./service";

type Character = SeriesContext["characters"][number];
type Suggestion = SeriesContext["suggestions"][number];

// What the notes part asks of the translation service (the reader passes its
// own, which also translates the pages in view again after a save).
export type NotesOps = {
  isLlm: boolean;
  load(): Promise<SeriesContext | null>;
  save(summary: string, characters: Character[], notes: string, again?: boolean): Promise<void>;
  learn(): Promise<number>;
  resolve(from: string, add?: { to: string }): Promise<void>;
  forget(): Promise<unknown>;
};

// The operations straight on the backend, for a dialog opened without a service.
export function notesOpsFor(seriesKey: string): NotesOps {
  const e = engineSetting.get();
  return {
    isLlm: e.kind === "llm",
    load: () => (seriesKey ? loadNotes(seriesKey) : Promise.resolve(null)),
    save: async (summary, characters, notes) => {
      if (seriesKey) await saveNotes(seriesKey, summary, characters, notes);
    },
    learn: () => (seriesKey ? learnNotes(seriesKey, { url: llmUrl(e), model: e.model }, glossaryOf(seriesKey)) : Promise.resolve(0)),
    resolve: async (from, add) => {
      if (!seriesKey) return;
      if (add) addTerm(seriesKey, from, add.to);
      await resolveSuggestion(seriesKey, from);
    },
    forget: () => (seriesKey ? forgetNotes(seriesKey) : Promise.resolve(null)),
  };
}

// The same through the reader's translation service.
export function notesOpsOf(t: ReaderTranslation): NotesOps {
  return {
    isLlm: t.engine.kind === "llm",
    load: t.loadNotes,
    save: t.saveNotes,
    learn: t.learnNotes,
    resolve: t.resolveSuggestion,
    forget: t.forgetNotes,
  };
}

type Panel = { summary: string; notes: string; characters: Character[]; suggestions: Suggestion[]; pages: number };

const fromContext = (c: SeriesContext | null): Panel => ({
  summary: c?.summary ?? "",
  notes: c?.notes ?? "",
  characters: c?.characters ?? [],
  suggestions: c?.suggestions ?? [],
  pages: c?.memory?.length ?? 0,
});

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function SeriesNotes({ ops, onClose }: { ops: NotesOps; onClose(): void }) {
  const [state, setState] = useState<Panel | null>(null);
  const [error, setError] = useState("");
  const [status, setStatus] = useState("");
  const [saving, setSaving] = useState(false);
  const [reading, setReading] = useState(false);
  const [confirming, setConfirming] = useState(false);

  useEffect(() => {
    let live = true;
    ops.load().then(
      (c) => live && setState(fromContext(c)),
      (e) => live && setError(message(e)),
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- loads once when the dialog opens
  }, []);

  if (!ops.isLlm)
    return (
      <div className="sn">
        <p className="gl-note">With a local model (Settings → Translate) this also keeps the story and the characters, so translations follow who's talking.</p>
        <div className="sn-buttons">
          <button type="button" className="tr-btn" onClick={onClose}>
            Done
          </button>
        </div>
      </div>
    );
  if (!state) return <p className={error ? "sn-error" : "gl-note"}>{error || "Loading…"}</p>;

  const edit = (patch: Partial<Panel>) => setState({ ...state, ...patch });
  const editCharacter = (i: number, patch: Partial<Character>) =>
    edit({ characters: state.characters.map((c, j) => (j === i ? { ...c, ...patch } : c)) });

  const save = async () => {
    setSaving(true);
    setError("");
    try {
      await ops.save(state.summary, state.characters, state.notes, true);
      onClose();
    } catch (e) {
      setError(message(e));
      setSaving(false);
    }
  };
  const update = async () => {
    setReading(true);
    setStatus("");
    setError("");
    try {
      await ops.save(state.summary, state.characters, state.notes, false);
      const n = await ops.learn();
      const fresh = fromContext(await ops.load());
      setState(fresh);
      setStatus(n > 0 ? `Read ${n} ${plural(n, "chapter")} into the notes.` : "Already up to date.");
    } catch (e) {
      const m = message(e);
      setError(m.includes("llmOffline") ? "LM Studio isn't answering." : m);
    } finally {
      setReading(false);
    }
  };
  const decide = (s: Suggestion, add: boolean) => {
    edit({ suggestions: state.suggestions.filter((x) => x.from !== s.from) });
    ops.resolve(s.from, add ? { to: s.to === s.from ? "" : s.to } : undefined).catch((e) => setError(message(e)));
  };
  const forget = async () => {
    try {
      await ops.forget();
      setState({ summary: "", notes: "", characters: [], suggestions: [], pages: 0 });
      setConfirming(false);
    } catch (e) {
      setError(message(e));
    }
  };

  return (
    <div className="sn">
      <p className="gl-note">The local model reads these with every page. Characters' genders matter most: a page alone doesn't say whether “my cousin” is a girl.</p>
      <label className="sn-label">
        Story so far
        <textarea rows={4} placeholder="A few sentences: who's who, what has happened…" value={state.summary} onChange={(e) => edit({ summary: e.target.value })} />
      </label>
      <div className="sn-label">Characters</div>
      {state.characters.map((c, i) => (
        <div key={i} className="sn-character">
          <input type="text" placeholder="Name" value={c.name} onChange={(e) => editCharacter(i, { name: e.target.value })} />
          <select aria-label={`${c.name || "Character"}'s gender`} value={c.gender} onChange={(e) => editCharacter(i, { gender: e.target.value })}>
            <option value="">—</option>
            <option value="female">Female</option>
            <option value="male">Male</option>
          </select>
          <input type="text" placeholder="Who they are, how they talk" value={c.notes} onChange={(e) => editCharacter(i, { notes: e.target.value })} />
          <button type="button" className="gl-remove" title="Remove" aria-label={`Remove ${c.name || "character"}`} onClick={() => edit({ characters: state.characters.filter((_, j) => j !== i) })}>
            ×
          </button>
        </div>
      ))}
      <button type="button" className="tr-btn" onClick={() => edit({ characters: [...state.characters, { name: "", gender: "", notes: "" }] })}>
        + Add character
      </button>
      {state.suggestions.length > 0 && (
        <section aria-label="Suggested for the glossary">
          <div className="sn-label">Suggested for the glossary</div>
          {state.suggestions.map((s) => (
            <div key={s.from} className="sn-suggestion">
              <div>
                <span>
                  {s.from} → {s.to || s.from}
                </span>
                {s.note && <p className="gl-note">{s.note}</p>}
              </div>
              <button type="button" className="tr-btn" onClick={() => decide(s, false)}>
                Dismiss
              </button>
              <button type="button" className="tr-btn" onClick={() => decide(s, true)}>
                Add
              </button>
            </div>
          ))}
        </section>
      )}
      <label className="sn-label">
        Your instructions
        <textarea rows={3} placeholder={"Keep honorifics (-san, -kun).\nShoya talks rough and casual."} value={state.notes} onChange={(e) => edit({ notes: e.target.value })} />
      </label>
      <div className="sn-footer">
        <span className="gl-note" data-testid="notes-status">
          {status || (state.pages ? `Remembers ${state.pages} translated ${plural(state.pages, "page")} of this series.` : "No pages translated yet.")}
        </span>
        {state.pages > 0 && !confirming && (
          <button
            type="button"
            className="tr-btn"
            disabled={reading}
            title="The model reads the chapters translated so far into the story, characters and suggestions (it also does this on its own when a new chapter starts)"
            onClick={() => void update()}
          >
            {reading ? "Reading…" : "Update from what I've read"}
          </button>
        )}
        {confirming ? (
          <span>
            Forget these notes?{" "}
            <button type="button" className="tr-btn" onClick={() => setConfirming(false)}>
              No
            </button>
            <button type="button" className="tr-btn" onClick={() => void forget()}>
              Forget
            </button>
          </span>
        ) : (
          <button type="button" className="sn-link" onClick={() => setConfirming(true)}>
            Forget the notes
          </button>
        )}
      </div>
      {error && <p className="sn-error">{error}</p>}
      <div className="sn-buttons">
        <button type="button" className="tr-btn" onClick={onClose}>
          Cancel
        </button>
        <button type="button" className="tr-btn" disabled={saving} onClick={() => void save()}>
          {saving ? "Saving…" : "Save & retranslate"}
        </button>
      </div>
    </div>
  );
}
