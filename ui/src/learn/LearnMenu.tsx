// The Learn menu: languages, who explains the words, outlines, the bubble
// translation switch, saved-word stars, voice and speed, the whole volume
// and the vocabulary.
import { useEffect, useRef, useState } from "react";
import { useOutsidePress } from "../components/outsidePress";
import { Slider } from "../components/controls";
import { platform } from "../model/keys";
import { FALLBACK_TARGETS, SOURCE_LANGUAGES, languageName, useOfflineModel, OfflineModelDownload } from "../translate";
import { DEFAULT_URL, volumeText } from "./logic";
import { changeLearnSettings, type LearnEngine } from "./settings";
import { automaticVoice, sampleFor, speak, speechAvailable, useVoices } from "./speech";
import type { Learn } from "./useLearn";

const KIND_WORD = { apple: "Apple", offline: "built in", llm: "local model" } as const;

export function LearnMenu({ learn }: { learn: Learn }) {
  const box = useRef<HTMLDivElement>(null);
  const close = () => learn.setMenu(false);
  useOutsidePress(box, true, close);
  const s = learn.settings;
  const mac = platform() === "mac";
  const { source, target, engine } = learn;
  const voices = useVoices(source);
  const auto = automaticVoice(voices, source);
  const [url, setUrl] = useState(s.engine.url);
  const offline = useOfflineModel(source, target, engine.kind === "offline");
  const setEngine = (patch: Partial<LearnEngine>) => changeLearnSettings({ engine: { ...s.engine, ...patch } });

  const { checkModels } = learn;
  const llm = s.engine.kind === "llm";
  useEffect(() => {
    if (llm) checkModels(s.engine.url || DEFAULT_URL);
  }, [llm, s.engine.url, checkModels]);
  useEffect(() => {
    if (llm && !s.engine.model && learn.models.length) changeLearnSettings({ engine: { ...s.engine, model: learn.models[0] } });
  }, [llm, s.engine, learn.models]);

  const targets = (learn.offered.length ? learn.offered : FALLBACK_TARGETS).filter((c) => c !== source);
  const tk = learn.translateEngine.kind;
  const sameAs = `Same as Translate · ${KIND_WORD[tk]}`;
  const gives = engine.kind === "llm" ? "A local model explains each word: meaning, examples and notes." : `${engine.kind === "offline" ? "The built-in translator" : "Apple"} gives the translation; a local model also explains it, with examples.`;
  const lang = languageName(source);
  const place = mac ? "this Mac" : "this computer";
  const voiceHelp = mac
    ? "System Settings → Accessibility → Spoken Content → System voice → Manage Voices"
    : platform() === "linux"
      ? "your system's speech settings (on Debian and Ubuntu: install espeak-ng or speech-dispatcher voices, then restart Varnel)"
      : "Settings → Time & language → Speech → Add voices";

  return (
    <div ref={box} className="learn-menu" role="dialog" aria-label="Learn" onKeyDown={(e) => e.key === "Escape" && close()}>
      <h2>Learn</h2>
      <section>
        <h3>Languages</h3>
        <div className="learn-row">
          <select className="field" aria-label="The manga's language" value={source} onChange={(e) => learn.setSource(e.target.value)}>
            {SOURCE_LANGUAGES.map((c) => (
              <option key={c} value={c}>
                {languageName(c)}
              </option>
            ))}
          </select>
          <span>→</span>
          <select className="field" aria-label="Your language" value={target} onChange={(e) => learn.setTarget(e.target.value)}>
            {targets.map((c) => (
              <option key={c} value={c}>
                {languageName(c)}
              </option>
            ))}
          </select>
        </div>
      </section>
      <section>
        <h3>Explanations by</h3>
        <select className="field" aria-label="Who explains the words" value={s.engine.kind} onChange={(e) => setEngine({ kind: e.target.value as LearnEngine["kind"] })}>
          <option value="translate">{sameAs}</option>
          {mac && <option value="apple">Apple Translation</option>}
          <option value="offline">Built-in translator</option>
          <option value="llm">A local model (LM Studio)</option>
        </select>
        {engine.kind === "offline" && offline.status === "download" && <OfflineModelDownload model={offline} source={source} target={target} />}
        {llm && (
          <>
            <input
              type="text"
              aria-label="Local model server address"
              placeholder={DEFAULT_URL}
              value={url}
              onChange={(e) => setUrl(e.target.value)}
              onKeyDown={(e) => e.key === "Enter" && (e.target as HTMLInputElement).blur()}
              onBlur={() => {
                const next = url.trim() || DEFAULT_URL;
                setUrl(next);
                if (next !== s.engine.url) setEngine({ url: next, model: "" });
              }}
            />
            {learn.models.length > 0 ? (
              <select className="field" aria-label="Local model" value={s.engine.model} onChange={(e) => setEngine({ model: e.target.value })}>
                {learn.models.map((m) => (
                  <option key={m} value={m}>
                    {m}
                  </option>
                ))}
              </select>
            ) : learn.llmStatus === "offline" || learn.llmStatus === "nomodel" ? (
              <div className="learn-note">
                <p>{learn.llmStatus === "offline" ? "LM Studio isn't answering." : "LM Studio has no model loaded."}</p>
                <button type="button" onClick={() => checkModels(s.engine.url || DEFAULT_URL)}>
                  Check again
                </button>
                <button type="button" onClick={() => setEngine({ kind: "offline" })}>
                  Use the built-in translator
                </button>
              </div>
            ) : (
              <p className="learn-dim">Looking for models…</p>
            )}
          </>
        )}
        <p className="learn-dim">{gives}</p>
      </section>
      <section>
        <h3>Outline the bubbles</h3>
        <div className="learn-choice" role="radiogroup" aria-label="Outline the bubbles">
          {(["always", "picked"] as const).map((v) => (
            <button key={v} type="button" role="radio" aria-checked={s.outlines === v} onClick={() => changeLearnSettings({ outlines: v })}>
              {v === "always" ? "All bubbles" : "Picked only"}
            </button>
          ))}
        </div>
        <p className="learn-dim">{s.outlines === "always" ? "A dashed frame shows every bubble you can click." : "Bubbles stay clean; hover one to see it, click it to look it up."}</p>
      </section>
      <label className="learn-check" title="Off: the bubble's translation waits behind a button, so you can try reading it first">
        <input type="checkbox" checked={s.autoTranslate} onChange={(e) => changeLearnSettings({ autoTranslate: e.target.checked })} /> Translate the bubble when I pick it
      </label>
      <label className="learn-check" title="A star on bubbles with words already in your vocabulary">
        <input type="checkbox" checked={s.markSaved} onChange={(e) => changeLearnSettings({ markSaved: e.target.checked })} /> Mark bubbles with saved words ★
      </label>
      <section>
        {speechAvailable() && voices.length > 0 ? (
          <>
            <h3>Voice · {lang}</h3>
            <ul className="learn-voices">
              <li>
                <button type="button" aria-pressed={!s.voices[source]} onClick={() => chooseVoice("")}>
                  Automatic · {auto?.name}
                </button>
              </li>
              {voices.map((v) => (
                <li key={v.name}>
                  <button type="button" aria-pressed={s.voices[source] === v.name} onClick={() => chooseVoice(v.name)}>
                    {v.name} · {v.lang}
                  </button>
                  <button type="button" aria-label={`Listen to ${v.name}`} onClick={() => speak(sampleFor(source), source, s.rate, v.name)}>
                    ▶
                  </button>
                </li>
              ))}
            </ul>
          </>
        ) : (
          <p className="learn-dim" data-testid="learn-no-voice">
            No {lang} voice on {place} yet — add one in {voiceHelp}.
          </p>
        )}
        <h3>Voice speed</h3>
        <div className="learn-row">
          <span>{s.rate.toFixed(2)}×</span>
          <button type="button" onClick={() => speak(sampleFor(source), source, s.rate, s.voices[source])}>
            Try it
          </button>
          <Slider aria-label="Voice speed" min={0.5} max={1.3} step={0.05} value={s.rate} onChange={(e) => changeLearnSettings({ rate: Number(e.target.value) })} />
        </div>
      </section>
      <section>
        <label
          className="learn-check"
          title={`Translates every page of this volume in the background, so each bubble's translation is ready the moment you pick it — and keeps going after you close the reader, like a download (Notifications › Queue).${tk === "llm" ? " With a local model this keeps LM Studio busy for a long while." : ""}`}
        >
          <input type="checkbox" checked={learn.wholeVolume} onChange={(e) => learn.setWholeVolume(e.target.checked)} /> Translate the whole volume
        </label>
        {learn.wholeVolume && (
          <div className="learn-volume" data-testid="learn-volume">
            <span>{volumeText(learn.volume, learn.paused)}</span>
            {!learn.paused && learn.volume && !learn.volume.finished && (
              <div className="learn-bar" role="progressbar" aria-valuenow={learn.volume.done} aria-valuemax={learn.volume.total}>
                <div style={{ width: `${(100 * learn.volume.done) / Math.max(1, learn.volume.total)}%` }} />
              </div>
            )}
          </div>
        )}
      </section>
      <button
        type="button"
        className="learn-vocab-btn"
        onClick={() => {
          close();
          learn.openVocab();
        }}
      >
        Vocabulary &amp; review
      </button>
    </div>
  );

  function chooseVoice(name: string) {
    const voicesNext = { ...s.voices };
    if (name) voicesNext[source] = name;
    else delete voicesNext[source];
    changeLearnSettings({ voices: voicesNext });
    speak(sampleFor(source), source, s.rate, name || undefined);
  }
}
