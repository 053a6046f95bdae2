// The vocabulary dialog: review the due cards (Space/Enter shows the answer,
// 1–4 grade it, Again puts the card at the end) and the word list with
// search and delete on the second click.
import { useRef, useState, type MutableRefObject } from "react";

type KeyHandler = (e: KeyboardEvent) => void;
import { useEscapeToClose, useModalFocus } from "../components/modal";
import { languageName, plural } from "../translate";
import { useLearnSettings } from "./settings";
import { speak } from "./speech";
import { dueIn, intervalLabel, useVocab, vocabStore, type VocabEntry } from "./vocab";

const GRADES = ["Again", "Hard", "Good", "Easy"];

function Listen({ e }: { e: VocabEntry }) {
  const s = useLearnSettings();
  return (
    <button type="button" className="learn-listen" aria-label={`Listen to ${e.text}`} title="Listen" onClick={() => speak(e.text, e.source, s.rate, s.voices[e.source])}>
      ▶
    </button>
  );
}

const where = (e: VocabEntry) => [e.seriesTitle, e.chapter, e.page ? `p. ${e.page}` : ""].filter(Boolean).join(" · ");

function Highlighted({ sentence, word }: { sentence: string; word: string }) {
  const i = word ? sentence.toLowerCase().indexOf(word.trim().toLowerCase()) : -1;
  if (i < 0) return <>“{sentence}”</>;
  const n = word.trim().length;
  return (
    <>
      “{sentence.slice(0, i)}
      <mark>{sentence.slice(i, i + n)}</mark>
      {sentence.slice(i + n)}”
    </>
  );
}

function Review({ queue, setQueue, keyRef }: { queue: string[]; setQueue(q: string[]): void; keyRef: MutableRefObject<KeyHandler | null> }) {
  const { list } = useVocab();
  const [open, setOpen] = useState(false);
  const card = list.find((e) => e.id === queue[0]);
  const grade = (g: number) => {
    if (!card) return;
    void vocabStore.grade(card.id, g);
    setOpen(false);
    setQueue(g === 0 ? [...queue.slice(1), card.id] : queue.slice(1));
  };
  keyRef.current = (e: KeyboardEvent) => {
    const t = e.target as HTMLElement | null;
    if (t && /^(INPUT|SELECT|TEXTAREA)$/.test(t.tagName)) return;
    if (!card) return;
    if ((e.key === " " || e.key === "Enter") && !open) {
      e.preventDefault();
      setOpen(true);
    } else if (/^[1-4]$/.test(e.key) && open) {
      e.preventDefault();
      grade(Number(e.key) - 1);
    }
  };

  if (!card) {
    if (!list.length)
      return (
        <div className="learn-empty">
          <h3>No words yet</h3>
          <p>Turn on Learn in the reader (L), click a speech bubble and save the words you want to remember.</p>
        </div>
      );
    const now = Date.now();
    const next = Math.min(...list.map((e) => e.srs?.due ?? 0).filter((d) => d > now));
    return (
      <div className="learn-empty">
        <h3>All caught up</h3>
        <p>Next review {Number.isFinite(next) ? dueIn(next, now) : "due"}. Keep reading and save new words from the bubbles.</p>
      </div>
    );
  }
  const lemma = [card.reading ? `/${card.reading}/` : "", card.lemma ? `← ${card.lemma}` : "", card.pos].filter(Boolean).join(" · ");
  const ex = card.examples?.[0];
  return (
    <div className="learn-card">
      <p className="learn-dim">{queue.length} left</p>
      <div className="learn-expr">
        <strong lang={card.source}>{card.text}</strong>
        <Listen e={card} />
      </div>
      {card.sentence && (
        <p className="learn-sentence" lang={card.source}>
          <Highlighted sentence={card.sentence} word={card.text} />
        </p>
      )}
      <p className="learn-dim">{where(card)}</p>
      {!open ? (
        <button type="button" className="btn learn-reveal" onClick={() => setOpen(true)}>
          Show answer <kbd>Space</kbd>
        </button>
      ) : (
        <div className="learn-back" data-testid="learn-card-answer">
          {(card.reading || card.lemma) && <p className="learn-dim">{lemma}</p>}
          <p className="learn-tr">{card.translation}</p>
          {card.definition && <p>{card.definition}</p>}
          {card.sentenceTranslation && <p>{card.sentenceTranslation}</p>}
          {ex?.text && (
            <p>
              {ex.text} — {ex.translation}
            </p>
          )}
          <div className="learn-grades">
            {GRADES.map((g, i) => (
              <button key={g} type="button" className="btn small" onClick={() => grade(i)}>
                {g} <small>{intervalLabel(card.srs, i)} · {i + 1}</small>
              </button>
            ))}
          </div>
        </div>
      )}
    </div>
  );
}

function Words() {
  const { list } = useVocab();
  const [q, setQ] = useState("");
  const [armed, setArmed] = useState("");
  const query = q.trim().toLowerCase();
  const shown = query
    ? list.filter((e) => [e.text, e.translation, e.seriesTitle].some((f) => (f ?? "").toLowerCase().includes(query)))
    : list;
  const now = Date.now();
  return (
    <div className="learn-words-tab">
      <input type="search" aria-label="Search words, translations or series" placeholder="Search words, translations or series" value={q} onChange={(e) => setQ(e.target.value)} />
      {shown.length === 0 ? (
        <p className="learn-dim">{list.length ? "No word matches." : "No words saved yet."}</p>
      ) : (
        <ul className="learn-list">
          {shown.map((e) => (
            <li key={e.id}>
              <div>
                <strong lang={e.source}>{e.text}</strong> <span>{e.translation}</span>
                <small className="learn-dim">
                  {dueIn(e.srs?.due ?? 0, now)} · {where(e) || languageName(e.source)}
                </small>
              </div>
              <Listen e={e} />
              <button
                type="button"
                className={armed === e.id ? "learn-del is-armed" : "learn-del"}
                aria-label={armed === e.id ? "Delete?" : `Delete ${e.text}`}
                title="Delete"
                onClick={() => (armed === e.id ? void vocabStore.remove(e.id) : setArmed(e.id))}
                onMouseLeave={() => armed === e.id && setArmed("")}
                onBlur={() => armed === e.id && setArmed("")}
              >
                {armed === e.id ? "Delete?" : "×"}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function VocabDialog({ tab, onClose }: { tab?: "review" | "words"; onClose(): void }) {
  const { list, saveError } = useVocab();
  const box = useRef<HTMLDivElement>(null);
  useModalFocus(box);
  const [queue, setQueue] = useState(() => vocabStore.due().map((e) => e.id));
  const [view, setView] = useState<"review" | "words">(() => tab ?? (queue.length ? "review" : "words"));
  const due = vocabStore.due().length;
  const keys = useRef<KeyHandler | null>(null);
  useEscapeToClose(onClose);
  return (
    <div className="learn-backdrop" onPointerDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={box} className="learn-vocab" role="dialog" aria-modal="true" aria-label="Vocabulary"
        onKeyDown={(e) => {
          if (view === "review") keys.current?.(e.nativeEvent);
          e.stopPropagation();
        }}
      >
        <header className="learn-head">
          <div>
            <p className="learn-kicker">Learn</p>
            <h2>
              Your vocabulary · {list.length} {plural(list.length, "word")}
            </h2>
          </div>
          <button type="button" className="btn" onClick={onClose}>
            Close
          </button>
        </header>
        <div className="learn-tabs" role="tablist">
          <button type="button" role="tab" aria-selected={view === "review"} onClick={() => setView("review")}>
            Review{due ? ` · ${due}` : ""}
          </button>
          <button type="button" role="tab" aria-selected={view === "words"} onClick={() => setView("words")}>
            Words
          </button>
        </div>
        {saveError && (
          <p className="learn-error" role="alert">
            {saveError}
          </p>
        )}
        {view === "review" ? <Review queue={queue} setQueue={setQueue} keyRef={keys} /> : <Words />}
      </div>
    </div>
  );
}
