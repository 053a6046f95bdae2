// The reader's translation service, one per open reader: settings, the
// chosen engine's status, the language list, the pages in view with
// prefetch and retranslation, the whole-volume job, the glossary, speech
// arguments and the forwarders to the series notes and saved translations.
import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from "react";
import { translation } from "../model/keys";
import type { LanguageEntry, SeriesContext, TranslatedBubble } from "../model/wire";
import {
  backend,
  clearSaved,
  forgetNotes,
  learnNotes,
  llmModels,
  loadNotes,
  offlineLanguages,
  resolveSuggestion,
  saveNotes,
  seriesSavedStats,
  systemLanguages,
  systemPrepare,
  systemStatus,
  translatePage,
} from "./api";
import { requestId, translateQueue, useTranslateQueue } from "./background";
import { addTerm, removeTerm, useGlossary } from "./glossary";
import { byName } from "./logic";
import { useOfflineModel } from "./offlineModel";
import { createPageTranslator, type FailureKind } from "./pages";
import { engineSetting, FALLBACK_TARGETS, llmUrl, sourceSetting, targetSetting, type EngineChoice } from "./prefs";
import { engineArgs, parseAddress } from "./rules";

export type ReaderTranslationInput = {
  addresses: string[]; // the pages in view
  rtl: boolean;
  allowed: boolean; // the reader lets translation run (not the continuous-scroll view)
  seriesKey: string;
  volume: string[]; // every page address of the open volume
  title: string;
  label: string;
};

export type VolumeProgress = { done: number; total: number; running: boolean; finished: boolean } | null;

// This host can translate: the desktop window and the loopback host both can.
export const translationSupported = backend;

// The list a menu shows for an engine and what was fetched.
export function shownLanguages(kind: EngineChoice["kind"], fetched: LanguageEntry[], source: string, target: string, targetStatus: string): LanguageEntry[] {
  if (kind === "llm") {
    const ids = fetched.length ? fetched.map((l) => l.id) : FALLBACK_TARGETS.filter((c) => c !== source);
    return ids.map((id) => ({ id, status: "installed" }));
  }
  if (kind === "offline" && fetched.length === 0)
    return FALLBACK_TARGETS.filter((c) => c !== source).map((id) => ({ id, status: id === target ? targetStatus || "download" : "download" }));
  return fetched;
}

export function useReaderTranslation(input: ReaderTranslationInput) {
  const supported = translationSupported();
  const [on, setOnState] = useState(translation.on.get);
  const [whole, setWholeState] = useState(translation.wholeVolume.get);
  const [source, setSourceState] = useState(sourceSetting.get);
  const [target, setTargetState] = useState(targetSetting.get);
  const [engine, setEngineState] = useState<EngineChoice>(engineSetting.get);
  const [appleStatus, setAppleStatus] = useState("");
  const [llmStatus, setLlmStatus] = useState("");
  const [models, setModels] = useState<string[]>([]);
  const [fetched, setFetched] = useState<LanguageEntry[]>([]);
  const [preparing, setPreparing] = useState(false);
  const [focusTick, setFocusTick] = useState(0);
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const glossary = useGlossary(input.seriesKey);
  const offline = useOfflineModel(source, target, supported && engine.kind === "offline");
  const queue = useTranslateQueue();

  const setEngine = useCallback((patch: Partial<EngineChoice>) => {
    setEngineState((e) => {
      const next = { ...e, ...patch };
      engineSetting.set(next);
      return next;
    });
  }, []);

  // The window gaining focus asks every status again.
  useEffect(() => {
    const onFocus = () => setFocusTick((n) => n + 1);
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, []);

  useEffect(() => {
    if (!supported || engine.kind !== "apple") return;
    let live = true;
    systemStatus(source, target).then(
      (s) => live && setAppleStatus(s),
      () => live && setAppleStatus("unavailable"),
    );
    return () => {
      live = false;
    };
  }, [supported, engine.kind, source, target, focusTick]);

  const url = llmUrl(engine);
  const chosenModel = engine.model;
  useEffect(() => {
    if (!supported || engine.kind !== "llm") return;
    let live = true;
    llmModels(url).then(
      (list) => {
        if (!live) return;
        setModels(list);
        setLlmStatus(list.length ? "installed" : "nomodel");
        if (list.length && !chosenModel) setEngine({ model: list[0] });
      },
      () => {
        if (!live) return;
        setModels([]);
        setLlmStatus("offline");
      },
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the model is read, not watched: choosing one asks nothing
  }, [supported, engine.kind, url, focusTick, setEngine]);

  const status = engine.kind === "apple" ? appleStatus : engine.kind === "llm" ? llmStatus : offline.status;
  const active = supported && input.allowed && on && status === "installed" && source !== target;
  const args = useMemo(() => engineArgs(engine, source, target), [engine, source, target]);

  // The language list: fetched once while empty; the kind or the source empties it.
  useEffect(() => setFetched([]), [engine.kind, source]);
  const mayRun = supported && input.allowed;
  useEffect(() => {
    if (!mayRun || fetched.length || engine.kind === "llm") return;
    let live = true;
    (engine.kind === "offline" ? offlineLanguages(source) : systemLanguages(source)).then(
      (list) => live && setFetched(list.filter((l) => l.id !== source).sort((a, b) => byName(a.id, b.id))),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [mayRun, fetched.length, engine.kind, source]);

  const failed = useRef<(kind: FailureKind) => void>(() => {});
  failed.current = (kind) => {
    if (kind === "offlineNotInstalled") offline.missing();
    else if (kind === "notInstalled") setAppleStatus("download");
    else if (kind === "llmOffline") setLlmStatus("offline");
  };
  const translator = useMemo(
    () =>
      createPageTranslator({
        translate: (r) => translatePage(r),
        changed: redraw,
        failed: (k) => failed.current(k),
      }),
    [],
  );
  useEffect(() => () => translator.stop(), [translator]);
  // after every render: the translator runs again only when its inputs changed
  useEffect(() => {
    translator.update({ active, addresses: input.addresses, volume: input.volume, rtl: input.rtl, source, target, glossary, engine, args });
  });

  // The whole volume in the background, from the current page on.
  const jobRef = useRef<string | null>(null);
  const volumePages = useMemo(
    () => input.volume.map(parseAddress).filter((a): a is NonNullable<typeof a> => a !== null),
    [input.volume],
  );
  const current = input.addresses.length ? parseAddress(input.addresses[0]) : null;
  const at = current
    ? volumePages.findIndex((a) => a.path === current.path && a.chapterIndex === current.chapterIndex && a.pageIndex === current.pageIndex)
    : -1;
  const volumeRequest =
    at >= 0 && volumePages.length
      ? {
          series: volumePages[0].path,
          title: input.title,
          label: input.label || "Volume",
          cover: "",
          pages: volumePages.map((a) => [a.chapterIndex, a.pageIndex] as [number, number]),
          args: { source, target, glossary: [...glossary], ...args },
          rtl: input.rtl,
          from: at,
          first: true,
          follow: true,
        }
      : null;
  const volumeId = volumeRequest ? requestId(volumeRequest) : "";
  const jobRequest = whole && active ? volumeRequest : null;
  const requestKey = jobRequest ? JSON.stringify(jobRequest) : "";
  useEffect(() => {
    if (!jobRequest) return;
    const id = translateQueue.enqueue(jobRequest);
    if (id) jobRef.current = id;
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the request is compared by its text
  }, [requestKey]);

  const setWhole = (v: boolean) => {
    translation.wholeVolume.set(v);
    setWholeState(v);
    if (!v && jobRef.current) {
      translateQueue.remove(jobRef.current);
      jobRef.current = null;
    }
  };

  const job = volumeId ? queue.jobs.find((j) => j.id === volumeId) : undefined;
  const finishedAt = volumeId ? queue.finished[volumeId] : undefined;
  const volumeProgress: VolumeProgress = job
    ? { done: job.done, total: job.total, running: job.running, finished: false }
    : finishedAt !== undefined && at >= 0 && finishedAt <= at
      ? { done: 0, total: 0, running: false, finished: true }
      : null;

  const retranslate = () => translator.retranslate();
  const notesOk = !!input.seriesKey && supported;

  return {
    supported,
    appleAvailable: appleStatus !== "unavailable" && appleStatus !== "",
    status,
    on,
    active,
    toggle: () => {
      translation.on.set(!on);
      setOnState(!on);
    },
    setOn: (v: boolean) => {
      translation.on.set(v);
      setOnState(v);
    },
    wholeVolume: whole,
    setWholeVolume: setWhole,
    volumeProgress,
    queuePaused: queue.paused,
    bubbles: (address: string): TranslatedBubble[] | undefined => translator.bubbles(address),
    speechArgs: active ? { source, target, glossary, ...args } : null,
    source,
    setSource: (v: string) => {
      sourceSetting.set(v);
      setSourceState(v);
    },
    target,
    setTarget: (v: string) => {
      targetSetting.set(v);
      setTargetState(v);
    },
    languages: shownLanguages(engine.kind, fetched, source, target, status),
    engine,
    setEngine,
    models,
    recheckModel: () => setFocusTick((n) => n + 1),
    retranslate,
    reload: () => translator.reload(),
    async downloadLanguage(): Promise<void> {
      if (engine.kind === "offline") {
        await offline.download();
        return;
      }
      setPreparing(true);
      try {
        const s = await systemPrepare(source, target);
        setAppleStatus(s);
        setFetched((list) => list.map((l) => (l.id === target ? { ...l, status: s } : l)));
      } catch {
        // the status stays as it was
      } finally {
        setPreparing(false);
      }
    },
    preparing,
    offline,
    glossary,
    addTerm: (from: string, to = "") => addTerm(input.seriesKey, from, to),
    removeTerm: (from: string) => removeTerm(input.seriesKey, from),
    waiting: translator.waiting(),
    error: translator.error(),
    // Forwarders to the series notes and the saved translations.
    loadNotes: (): Promise<SeriesContext | null> => (notesOk ? loadNotes(input.seriesKey) : Promise.resolve(null)),
    async saveNotes(summary: string, characters: SeriesContext["characters"], notes: string, again = true): Promise<void> {
      if (!notesOk) return;
      await saveNotes(input.seriesKey, summary, characters, notes);
      if (again) retranslate();
    },
    learnNotes: (): Promise<number> =>
      notesOk && "llm" in args ? learnNotes(input.seriesKey, args.llm, glossary) : Promise.resolve(0),
    async resolveSuggestion(from: string, add?: { to: string }): Promise<void> {
      if (!notesOk) return;
      if (add) addTerm(input.seriesKey, from, add.to);
      await resolveSuggestion(input.seriesKey, from);
    },
    forgetNotes: (): Promise<null> => (notesOk ? forgetNotes(input.seriesKey) : Promise.resolve(null)),
    savedStats: () => (notesOk ? seriesSavedStats(input.seriesKey) : Promise.resolve(null)),
    async deleteSaved(): Promise<void> {
      if (!notesOk) return;
      await clearSaved(input.seriesKey);
      retranslate();
    },
  };
}

export type ReaderTranslation = ReturnType<typeof useReaderTranslation>;
