// The "Translate" card of Settings → Reading: the reader switch, the engine,
// the built-in translator's pair and downloads, the local model's server and
// model, the languages, and what is saved.
import { useEffect, useRef, useState } from "react";
import { Card, Choices, Row, Switch, type Choice } from "../components/controls";
import { platform, translation } from "../model/keys";
import type { SavedTotal } from "../model/wire";
import { backend as hasBackend, clearAllSaved, llmModels, offlineLanguages, openOutside, savedTotal, systemLanguages, systemStatus } from "./api";
import { formatSize, languageName, pairName, plural, targetOptions, type LanguageEntry } from "./logic";
import { OfflineModelDownload, place } from "./OfflineModelDownload";
import { removeOfflineModels, useOfflineModel } from "./offlineModel";
import {
  DEFAULT_LLM_URL,
  engineSetting,
  llmUrl,
  SOURCE_LANGUAGES,
  sourceSetting,
  targetSetting,
  translateFeature,
  type EngineChoice,
  type EngineKind,
} from "./prefs";
import { SavedTranslationsPanel } from "./SavedTranslationsPanel";
import { setTranslateFeature } from "./background";
import { Select } from "./Select";
import "./translate.css";

const LM_STUDIO = "https://lmstudio.ai";

type Total = SavedTotal;

type Check = "idle" | "checking" | "found" | "nomodel" | "offline";

function engineNote(kind: EngineKind, systemList: boolean): string {
  if (kind === "apple")
    return systemList
      ? "Apple's on-device translation: instant and offline, but each sentence is translated on its own — it doesn't know who's talking or what happened before."
      : "Apple's translation needs macOS 26. Use the built-in translator or a local model instead.";
  if (kind === "offline")
    return `Varnel's own translator (Firefox Translations' models), on ${place()}: offline, private, nothing else to install — a fraction of a second a page. Each language pair is a one-time download of 15–60 MB. Like Apple's, it translates each sentence on its own.`;
  return "A model you run yourself in LM Studio, offline and private. It reads each page with the series' story, characters and the pages before it, and learns them as you read — better translations, a few seconds a page.";
}

// The card with the reader switch kept in local storage.
export function TranslateCard() {
  const [active, setActive] = useState(translateFeature.get);
  return (
    <TranslateSettings
      active={active}
      onToggle={(v) => {
        setTranslateFeature(v);
        setActive(v);
      }}
    />
  );
}

export function TranslateSettings({ active, onToggle }: { active: boolean; onToggle(v: boolean): void }) {
  const [engine, setEngineState] = useState<EngineChoice>(engineSetting.get);
  const [source, setSourceState] = useState(sourceSetting.get);
  const [target, setTargetState] = useState(targetSetting.get);
  const [system, setSystem] = useState<LanguageEntry[] | null>(null);
  const [offlineList, setOfflineList] = useState<LanguageEntry[] | null>(null);
  const [total, setTotal] = useState<Total | null>(null);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [browsing, setBrowsing] = useState(false);
  const [check, setCheck] = useState<Check>("idle");
  const [names, setNames] = useState<string[]>([]);
  const [notifyDone, setNotifyDone] = useState(translation.notifyDone.get);
  const [notifyFailed, setNotifyFailed] = useState(translation.notifyFailed.get);
  const mac = platform() === "mac";
  const offline = useOfflineModel(source, target, engine.kind === "offline");

  const setEngine = (patch: Partial<EngineChoice>) => {
    setEngineState((e) => {
      const next = { ...e, ...patch };
      engineSetting.set(next);
      return next;
    });
  };
  const engineNow = useRef(engine);
  engineNow.current = engine;

  // Saved translations: once on opening.
  const askTotal = () => {
    if (!hasBackend()) return;
    savedTotal().then(setTotal, () => {});
  };
  useEffect(askTotal, []);

  // The system service: a probe, then its languages for the source.
  useEffect(() => {
    if (!hasBackend()) return;
    let live = true;
    systemStatus("en", "es")
      .then((probe) => {
        if (!live) return;
        if (probe === "unavailable") {
          setSystem(null);
          return;
        }
        return systemLanguages(source).then((list) => {
          if (live) setSystem(list.filter((l) => l.id !== source));
        });
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [source]);

  // The built-in translator's languages, while it is the engine.
  useEffect(() => {
    if (!hasBackend() || engine.kind !== "offline") return;
    let live = true;
    offlineLanguages(source).then(
      (list) => live && setOfflineList(list),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [engine.kind, source, offline.status]);

  // The local model check: 400 ms after opening with it, choosing it, or the last address change.
  const runCheck = useRef<() => void>(() => {});
  runCheck.current = () => {
    if (!hasBackend()) return;
    const asked = llmUrl(engineNow.current);
    setCheck("checking");
    llmModels(asked).then(
      (list) => {
        if (llmUrl(engineNow.current) !== asked) return;
        if (list.length === 0) {
          setNames([]);
          setCheck("nomodel");
          return;
        }
        setNames(list);
        setCheck("found");
        if (!engineNow.current.model) setEngine({ model: list[0] });
      },
      () => {
        if (llmUrl(engineNow.current) !== asked) return;
        setNames([]);
        setCheck("offline");
      },
    );
  };
  useEffect(() => {
    if (engine.kind !== "llm") return;
    const t = setTimeout(() => runCheck.current(), 400);
    return () => clearTimeout(t);
  }, [engine.kind, engine.url]);

  const engineChoices: Choice<EngineKind>[] = [
    ...(mac ? [{ value: "apple" as const, label: "Apple" }] : []),
    { value: "offline", label: "Built in" },
    { value: "llm", label: "Local model" },
  ];
  const options = targetOptions(engine.kind, source, target, system, offlineList);
  const shownTargets = options.some((o) => o.value === target) ? options : [{ value: target, label: languageName(target) }, ...options];
  const modelOptions = [...(engine.model && !names.includes(engine.model) ? [engine.model] : []), ...names].map((n) => ({ value: n, label: n }));

  let pairControl;
  if (offline.status === "installed") pairControl = <span className="tr-state">Downloaded</span>;
  else if (offline.status === "unsupported") pairControl = <span className="tr-state accent">Not available</span>;
  else if (offline.status === "download")
    pairControl = (
      <div style={{ width: 240 }}>
        <OfflineModelDownload model={offline} source={source} target={target} note={false} />
      </div>
    );
  else pairControl = <span className="tr-state faint">Checking…</span>;

  const targetNote =
    "The default; the reader's Translate menu changes it too." +
    (engine.kind === "apple" && system ? " Languages marked ↓ need a one-time download from Apple, offered in the reader." : "") +
    (engine.kind === "offline" && offlineList && offlineList.length ? " Languages marked ↓ are a one-time download, offered here and in the reader." : "");

  return (
    <Card anchor="translate" title="Translate" hint={`Your language inside the speech bubbles, translated on ${place()}.`}>
      <Row label="Translate in the reader" note="Adds the Translate button (T) to the reader's top bar: your language inside every speech bubble.">
        <Switch on={active} onChange={onToggle} label="Translate in the reader" />
      </Row>
      <Row label="Translate with" note={engineNote(engine.kind, system !== null)}>
        <Choices value={engine.kind} options={engineChoices} onChange={(kind) => setEngine({ kind })} label="Translate with" />
      </Row>
      {engine.kind === "offline" && (
        <>
          <Row
            label={pairName(source, target)}
            note={
              offline.status === "unsupported"
                ? `The built-in translator can't translate ${languageName(source)} into ${languageName(target)}. Pick another language, or use a local model.`
                : undefined
            }
          >
            {pairControl}
          </Row>
          {offline.stored > 0 && (
            <Row label="Downloaded languages" note="Every language pair downloaded so far. Removed, each is downloaded again the next time it's needed.">
              <span className="tr-state">{formatSize(offline.stored)}</span>
              <button type="button" className="tr-btn" onClick={() => removeOfflineModels().catch(() => {})}>
                Remove all
              </button>
            </Row>
          )}
        </>
      )}
      {engine.kind === "llm" && (
        <>
          <Row label="Server address">
            <input
              className="tr-url"
              type="text"
              spellCheck={false}
              aria-label="Server address"
              value={engine.url}
              placeholder={DEFAULT_LLM_URL}
              onChange={(e) => setEngine({ url: e.target.value })}
            />
          </Row>
          <Row
            label="Model"
            note={
              check === "nomodel" || check === "offline" ? (
                <>
                  1. Install{" "}
                  <a
                    href={LM_STUDIO}
                    onClick={(e) => {
                      e.preventDefault();
                      openOutside(LM_STUDIO);
                    }}
                  >
                    LM Studio
                  </a>{" "}
                  (free). 2. Download a model — an instruct model of 7–14B for 16 GB of memory, or bigger (Gemma 4 26B works well) with 32 GB. 3.
                  Open Developer and start the server. Varnel finds it at the address above.
                </>
              ) : undefined
            }
          >
            {check === "found" ? (
              <Select value={engine.model} options={modelOptions} onChange={(model) => setEngine({ model })} label="Model" maxWidth={320} align="right" />
            ) : (
              <>
                <span className={`tr-state ${check === "nomodel" || check === "offline" ? "accent" : "faint"}`}>
                  {check === "nomodel" ? "No model in LM Studio" : check === "offline" ? "LM Studio isn't answering" : "Checking…"}
                </span>
                <button type="button" className="tr-btn" onClick={() => runCheck.current()}>
                  Check again
                </button>
              </>
            )}
          </Row>
        </>
      )}
      <Row
        label="Translate from"
        note="The language the pages are lettered in — English unless you pick another. Japanese and Chinese are read best when lettered horizontally (manhua, webtoons); vertical text is often missed."
      >
        <Select
          value={source}
          options={SOURCE_LANGUAGES.map((c) => ({ value: c, label: languageName(c) }))}
          onChange={(v) => {
            sourceSetting.set(v);
            setSourceState(v);
          }}
          label="Translate from"
          maxWidth={260}
          align="right"
        />
      </Row>
      <Row label="Translate into" note={targetNote}>
        <Select
          value={target}
          options={shownTargets}
          onChange={(v) => {
            targetSetting.set(v);
            setTargetState(v);
          }}
          label="Translation language"
          maxWidth={260}
          align="right"
        />
      </Row>
      <Row label="Notify when a volume is translated" note="A system notification when the background queue finishes a volume.">
        <Switch
          on={notifyDone}
          onChange={(v) => {
            translation.notifyDone.set(v);
            setNotifyDone(v);
          }}
          label="Notify when a volume is translated"
        />
      </Row>
      <Row label="Notify when translation pauses" note="A system notification when the background queue stops for a missing language or a silent local model.">
        <Switch
          on={notifyFailed}
          onChange={(v) => {
            translation.notifyFailed.set(v);
            setNotifyFailed(v);
          }}
          label="Notify when translation pauses"
        />
      </Row>
      <Row
        label={`Saved on ${place()}`}
        note={`Every page you translate is kept on ${place()}, so reading it again is instant and doesn't translate it again. It never leaves ${place()}. Each series' glossary, story notes and saved pages are also in the reader's Translate menu.`}
      >
        <span className="tr-state">
          {total ? `${total.pages} ${plural(total.pages, "page")} · ${total.chapters} series · ${formatSize(total.bytes)}` : "…"}
        </span>
        {total && total.pages > 0 && !confirmDelete && (
          <>
            <button type="button" className="tr-btn" onClick={() => setBrowsing(true)}>
              Browse…
            </button>
            <button type="button" className="tr-btn" onClick={() => setConfirmDelete(true)}>
              Delete…
            </button>
          </>
        )}
        {total && total.pages > 0 && confirmDelete && (
          <>
            <button type="button" className="tr-btn" onClick={() => setConfirmDelete(false)}>
              Keep
            </button>
            <button
              type="button"
              className="tr-btn danger"
              onClick={() => {
                clearAllSaved().catch(() => {});
                setConfirmDelete(false);
                setTotal({ pages: 0, chapters: 0, bytes: 0 });
              }}
            >
              Delete all
            </button>
          </>
        )}
      </Row>
      {browsing && (
        <SavedTranslationsPanel
          initialSeries=""
          onClose={() => {
            setBrowsing(false);
            askTotal();
          }}
        />
      )}
    </Card>
  );
}
