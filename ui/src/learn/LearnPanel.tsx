// The Learn panel beside the page: the picked bubble's words, its
// translation, and the tutor's answer to a word, a selection or the whole
// bubble. Only the newest request may show its answer.
import { useEffect, useRef, useState } from "react";
import type { LearnLookup } from "../model/wire";
import { languageName, parseAddress, plural } from "../translate";
import { lookup } from "./api";
import { answererName, failureText, lookupArgs } from "./logic";
import { changeLearnSettings } from "./settings";
import { speak } from "./speech";
import type { Learn } from "./useLearn";
import { savedInBubble, segment, useVocab, vocabStore } from "./vocab";

const errText = (e: unknown) => failureText(e instanceof Error ? e.message : String(e));

function Listen({ text, lang, rate, voice, label }: { text: string; lang: string; rate: number; voice?: string; label: string }) {
  return (
    <button type="button" className="learn-listen" aria-label={label} title={label} onClick={() => speak(text, lang, rate, voice)}>
      ▶
    </button>
  );
}

export function LearnPanel({ learn }: { learn: Learn }) {
  const pick = learn.pick!;
  const { source, target, settings } = learn;
  const vocab = useVocab();
  const args = lookupArgs(learn.engine);
  const names = { sourceName: languageName(source), targetName: languageName(target) };
  const voice = settings.voices[source];
  const bubble = pick.text;

  const [shownTr, setShownTr] = useState<{ text: string; busy: boolean; error: string } | null>(null);
  const [expr, setExpr] = useState("");
  const [answer, setAnswer] = useState<LearnLookup | null>(null);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const trSeq = useRef(0);
  const seq = useRef(0);
  const selecting = useRef(false);

  const translateBubble = () => {
    const n = ++trSeq.current;
    if (pick.translation) return setShownTr({ text: pick.translation, busy: false, error: "" });
    setShownTr({ text: "", busy: true, error: "" });
    const brief = () =>
      lookup({ text: bubble, sentence: bubble, brief: true, source, target, ...names, args }).then((a) => a.sentence_translation || a.translation);
    const p = pick.pending ? pick.pending.then((t) => t ?? brief()) : brief();
    p.then(
      (text) => n === trSeq.current && setShownTr({ text, busy: false, error: "" }),
      (e) => n === trSeq.current && setShownTr({ text: "", busy: false, error: errText(e) }),
    );
  };

  // A new pick (or new languages) starts over.
  useEffect(() => {
    seq.current++;
    setExpr("");
    setAnswer(null);
    setError("");
    setBusy(false);
    if (settings.autoTranslate) translateBubble();
    else {
      trSeq.current++;
      setShownTr(null);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- runs per pick and language pair
  }, [pick, source, target]);

  const ask = (raw: string) => {
    const text = raw.trim();
    if (!text) return;
    const n = ++seq.current;
    setExpr(text);
    setAnswer(null);
    setError("");
    setBusy(true);
    lookup({ text, sentence: bubble, brief: false, source, target, ...names, args }).then(
      (a) => {
        if (n !== seq.current) return;
        setAnswer(a);
        setBusy(false);
      },
      (e) => {
        if (n !== seq.current) return;
        setError(errText(e));
        setBusy(false);
      },
    );
  };

  // Escape closes the panel before any other handler sees it.
  const { closePanel } = learn;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || document.querySelector('[aria-modal="true"]')) return;
      e.stopImmediatePropagation();
      e.preventDefault();
      closePanel();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [closePanel]);

  // The local-model offer: the model list while a language model does not answer.
  const { checkModels } = learn;
  const llmAnswers = !!args.llm;
  useEffect(() => {
    if (llmAnswers) return;
    checkModels(learn.engine.url);
    const onFocus = () => checkModels(learn.engine.url);
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [llmAnswers, checkModels, learn.engine.url]);

  const saved = savedInBubble(vocab.list, bubble, source);
  const savedSet = new Set(saved.map((e) => e.text.trim().toLowerCase()));
  const segments = segment(bubble, source);
  const onMouseUp = () => {
    const sel = window.getSelection();
    const text = sel ? sel.toString().replace(/\s+/g, " ").trim() : "";
    if (!text) return;
    const firstWord = text.split(" ")[0];
    if (!bubble.includes(firstWord)) return;
    selecting.current = true;
    ask(text);
    sel?.removeAllRanges();
  };
  const clickWord = (w: string) => {
    if (selecting.current) {
      selecting.current = false;
      return;
    }
    ask(w);
  };

  const useLocalModel = () => {
    const model = learn.models.includes(learn.translateEngine.model) ? learn.translateEngine.model : learn.models[0];
    changeLearnSettings({ engine: { kind: "llm", url: learn.engine.url, model } });
    seq.current++;
    if (expr) setTimeout(() => ask(expr), 0);
  };

  const who = learn.engine.kind === "offline" ? "the built-in translator" : "Apple Translation";
  const Who = learn.engine.kind === "offline" ? "The built-in translator" : "Apple Translation";
  const isSaved = !!expr && vocab.list.some((e) => e.source === source && e.text.trim().toLowerCase() === expr.toLowerCase());
  const a = parseAddress(pick.page);
  const due = vocabStore.due().length;
  const source_ = [learn.seriesTitle, learn.chapter, a ? `p. ${a.pageIndex + 1}` : ""].filter(Boolean).join(" · ");

  const save = () => {
    if (!answer || !expr) return;
    void vocabStore.save({
      text: expr,
      translation: answer.translation,
      lemma: answer.lemma,
      reading: answer.reading,
      definition: answer.definition,
      notes: answer.notes,
      pos: answer.part_of_speech,
      examples: answer.examples,
      sentence: bubble,
      sentenceTranslation: answer.sentence_translation,
      source,
      target,
      series: learn.seriesKey,
      seriesTitle: learn.seriesTitle,
      chapter: learn.chapter,
      chapterIndex: a ? a.chapterIndex : null,
      page: a ? a.pageIndex + 1 : null,
    });
  };

  const lemmaLine = answer
    ? [
        answer.reading ? `/${answer.reading}/` : "",
        answer.lemma && answer.lemma.toLowerCase() !== expr.toLowerCase() ? `← ${answer.lemma}` : "",
        answer.part_of_speech,
      ]
        .filter(Boolean)
        .join(" · ")
    : "";
  const inBubble =
    answer && answer.sentence_translation && answer.sentence_translation !== answer.translation && (!shownTr || answer.sentence_translation !== shownTr.text);

  return (
    <aside className="learn-panel" aria-label="Learn" onKeyDown={(e) => e.key !== "Escape" && e.stopPropagation()}>
      <header className="learn-head">
        <h2>
          Learn · {languageName(source)} → {languageName(target)}
        </h2>
        <button type="button" aria-label="Close Learn panel" title="Close (Esc)" onClick={closePanel}>
          ×
        </button>
      </header>
      <section className="learn-bubble">
        <div className="learn-caption">
          <span>Bubble — click a word or select a phrase</span>
          <Listen text={bubble} lang={source} rate={settings.rate} voice={voice} label="Listen to the bubble" />
        </div>
        <p className="learn-words" onMouseDown={() => (selecting.current = false)} onMouseUp={onMouseUp} lang={source}>
          {segments.map((s, i) =>
            s.word ? (
              <button
                key={i}
                type="button"
                className={`reader-learn-word${savedSet.has(s.text.toLowerCase()) ? " is-saved" : ""}`}
                title={savedSet.has(s.text.toLowerCase()) ? "In your vocabulary" : undefined}
                onClick={() => clickWord(s.text)}
              >
                {s.text}
              </button>
            ) : (
              <span key={i}>{s.text}</span>
            ),
          )}
        </p>
        {shownTr === null ? (
          <button type="button" className="learn-show" onClick={translateBubble}>
            Show translation
          </button>
        ) : (
          <div className="learn-translation" data-testid="learn-bubble-translation">
            {shownTr.busy ? (
              <span className="learn-busy">
                <span className="learn-spin" aria-hidden="true" /> Translating…
              </span>
            ) : shownTr.error ? (
              <span className="learn-error">{shownTr.error}</span>
            ) : (
              shownTr.text
            )}
          </div>
        )}
        <button type="button" className="learn-link" onClick={() => ask(bubble)}>
          Explain the whole bubble — grammar, examples
        </button>
      </section>
      <section className="learn-answer" aria-live="polite">
        {!expr && (
          <p className="learn-dim">
            Pick a word to see what it means here, how it's said and more examples.
            {!llmAnswers && ` With ${who} you get the translation; pick a local model in the Learn menu for definitions, examples and notes.`}
          </p>
        )}
        {expr && (
          <>
            <div className="learn-expr">
              <strong lang={source}>{expr}</strong>
              <Listen text={expr} lang={source} rate={settings.rate} voice={voice} label={`Listen to ${expr}`} />
            </div>
            {busy && <p className="learn-dim">Looking it up…</p>}
            {error && <p className="learn-error">{error}</p>}
          </>
        )}
        {answer && (
          <div className="learn-result" data-testid="learn-answer">
            {lemmaLine && <p className="learn-dim">{lemmaLine}</p>}
            <p className="learn-tr">{answer.translation}</p>
            {answer.definition && <p>{answer.definition}</p>}
            {inBubble && (
              <>
                <h3>In this bubble</h3>
                <p>{answer.sentence_translation}</p>
              </>
            )}
            {answer.examples.some((x) => x.text) && (
              <>
                <h3>Examples</h3>
                <ul className="learn-examples">
                  {answer.examples
                    .filter((x) => x.text)
                    .map((x, i) => (
                      <li key={i}>
                        <span lang={source}>{x.text}</span>
                        <Listen text={x.text} lang={source} rate={settings.rate} voice={voice} label={`Listen to ${x.text}`} />
                        <span className="learn-dim">{x.translation}</span>
                      </li>
                    ))}
                </ul>
              </>
            )}
            {answer.engine !== "llm" && (
              <div className="learn-note">
                <p>
                  {Who} only gives the translation. Examples, the dictionary form and usage notes come from a local model (LM Studio).
                </p>
                {learn.models.length > 0 ? (
                  <button type="button" className="btn small" onClick={useLocalModel}>
                    Use the local model for Learn
                  </button>
                ) : learn.llmStatus === "offline" ? (
                  <p className="learn-dim">LM Studio isn't running — start it and pick a model in the Learn menu.</p>
                ) : learn.llmStatus === "nomodel" ? (
                  <p className="learn-dim">LM Studio has no model loaded — load one and pick it in the Learn menu.</p>
                ) : null}
              </div>
            )}
            {answer.notes && <p className="learn-notes">{answer.notes}</p>}
            <button type="button" className="learn-save" onClick={save}>
              {isSaved ? "✓ In your vocabulary — save again to update" : "★ Save to vocabulary"}
            </button>
            {vocab.saveError && (
              <p className="learn-error" role="alert">
                {vocab.saveError}
              </p>
            )}
            <p className="learn-source">
              {source_} · {answererName(answer.engine)}
            </p>
          </div>
        )}
      </section>
      <footer className="learn-foot">
        <button type="button" className="btn small" onClick={() => learn.openVocab()}>
          Vocabulary · {vocab.list.length} {plural(vocab.list.length, "word")} <span>{due ? `Review ${due} →` : "Nothing to review"}</span>
        </button>
      </footer>
    </aside>
  );
}
