// The reader's side of Learn: whether it can be used and is on, the L key,
// the bubble finder over the pages in view, the pick, the hint, the
// whole-volume job and the language-model list. ReaderScreen calls it once
// and hands the result to LearnButtons and LearnLayer.
import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from "react";
import {
  engineSetting,
  enqueueVolume,
  parseAddress,
  requestId,
  seriesArgs,
  sourceSetting,
  targetSetting,
  translateQueue,
  useTranslateQueue,
  type EngineChoice,
  type ReaderTranslation,
} from "../translate";
import type { TranslatedBubble } from "../model/wire";
import { bubbleTranslation, learnBackend, llmModelList, ocrPage } from "./api";
import { createBubbleFinder } from "./finder";
import { bubbleOfPick, effectiveEngine, showHint, type VolumeState } from "./logic";
import { changeLearnSettings, hintKnown, learnFeature, learnOn, useLearnSettings } from "./settings";

export type LearnInput = {
  active: boolean; // the reader is the screen shown
  mode: string; // single, double or webtoon
  book: boolean;
  rtl: boolean;
  pages: string[]; // page URLs in view
  volume: string[]; // page URLs of the open volume
  seriesPath: string;
  seriesTitle: string;
  chapter: string;
  overlay?: (address: string) => TranslatedBubble[] | undefined;
  // the reader's translation service: languages, engine and overlay are shared with it
  translation?: ReaderTranslation;
};

export type Pick = {
  page: string;
  index: number;
  text: string;
  box: { x: number; y: number; w: number; h: number };
  translation?: string;
  pending?: Promise<string | null>;
};

export function useLearn(input: LearnInput) {
  const settings = useLearnSettings();
  const [on, setOnState] = useState(learnOn.get);
  const [known, setKnown] = useState(hintKnown.get);
  const [pick, setPick] = useState<Pick | null>(null);
  const [hint, setHint] = useState(false);
  const [menu, setMenu] = useState(false);
  const [vocab, setVocab] = useState<null | "review" | "words" | "auto">(null);
  const [ownSource, setSourceState] = useState(sourceSetting.get);
  const [ownTarget, setTargetState] = useState(targetSetting.get);
  const [ownEngine, setTranslateEngine] = useState<EngineChoice>(engineSetting.get);
  const tr = input.translation;
  const source = tr ? tr.source : ownSource;
  const target = tr ? tr.target : ownTarget;
  const translateEngine = tr ? tr.engine : ownEngine;
  const overlay = input.overlay ?? (tr?.active ? tr.bubbles : undefined);
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const justOn = useRef(false);

  const shown = learnFeature.get() && (tr ? tr.supported : learnBackend()) && input.mode !== "webtoon";
  const enabled = shown && !input.book;
  const active = enabled && on && input.active;

  const setOn = useCallback((v: boolean) => {
    learnOn.set(v);
    setOnState(v);
    justOn.current = v;
    if (!v) setPick(null);
  }, []);

  // L toggles Learn, outside text fields and dialogs, without modifiers.
  const toggleRef = useRef(() => {});
  toggleRef.current = () => enabled && setOn(!on);
  useEffect(() => {
    if (!input.active) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "l" && e.key !== "L") return;
      if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
      const t = e.target as HTMLElement | null;
      if (t && (/^(INPUT|SELECT|TEXTAREA)$/.test(t.tagName) || t.isContentEditable)) return;
      if (document.querySelector('[aria-modal="true"]')) return;
      e.preventDefault();
      toggleRef.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [input.active]);

  const finder = useMemo(() => createBubbleFinder({ ocr: ocrPage, changed: redraw, log: (m) => console.warn(m) }), []);
  useEffect(() => () => finder.stop(), [finder]);
  const pagesKey = input.pages.join("\n");
  const volumeKey = input.volume.join("\n");
  useEffect(() => {
    finder.update({ addresses: input.pages, rtl: input.rtl, enabled: active, source, volume: input.volume });
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the lists are compared by their text
  }, [finder, pagesKey, volumeKey, input.rtl, active, source]);
  const waiting = active && finder.waiting();
  const found = finder.found();
  const failed = finder.failed();

  // The hint shows for 3.5 s each time recognition of the pages in view ends.
  const wasWaiting = useRef(false);
  useEffect(() => {
    if (wasWaiting.current && !waiting && active) {
      if (showHint(found, known, justOn.current)) {
        setHint(true);
        const t = setTimeout(() => setHint(false), 3500);
        justOn.current = false;
        return () => clearTimeout(t);
      }
      justOn.current = false;
    }
    wasWaiting.current = waiting;
  }, [waiting, active, found, known]);

  // A pick whose page left the view is dropped; so are picks of another language.
  useEffect(() => {
    if (pick && !input.pages.includes(pick.page)) setPick(null);
  }, [pagesKey, pick, input.pages]);
  useEffect(() => setPick(null), [source, target]);

  const seriesKey = input.seriesPath || input.seriesTitle || "";
  const wholeVolume = active && settings.wholeVolume;

  const choose = (page: string, index: number, text: string, box: Pick["box"]) => {
    hintKnown.set(true);
    setKnown(true);
    const next: Pick = { page, index, text, box };
    const shownBubble = overlay?.(page)?.find((b) => b.original.trim() === text.trim());
    if (shownBubble) next.translation = shownBubble.text;
    else if (wholeVolume) {
      const a = parseAddress(page);
      next.pending = a ? bubbleTranslation(page, box, text, input.rtl, seriesArgs(a.path)).catch(() => null) : Promise.resolve(null);
    }
    setPick(next);
  };

  // The whole volume in the background from the current page, following the reader.
  const queue = useTranslateQueue();
  const volumePages = useMemo(
    () => input.volume.map(parseAddress).filter((a): a is NonNullable<typeof a> => a !== null),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- compared by text
    [volumeKey],
  );
  const current = input.pages.length ? parseAddress(input.pages[0]) : null;
  const at = current ? volumePages.findIndex((a) => a.chapterIndex === current.chapterIndex && a.pageIndex === current.pageIndex) : -1;
  const request =
    at >= 0
      ? {
          series: volumePages[0].path,
          title: input.seriesTitle,
          label: input.chapter || "Volume",
          cover: "",
          pages: volumePages.map((a) => [a.chapterIndex, a.pageIndex] as [number, number]),
          args: seriesArgs(volumePages[0].path),
          rtl: input.rtl,
          from: at,
          first: true,
          follow: true,
        }
      : null;
  const jobKey = wholeVolume && request ? JSON.stringify(request) : "";
  const jobRef = useRef<string | null>(null);
  useEffect(() => {
    if (!jobKey || !request) return;
    const id = enqueueVolume(request);
    if (id) jobRef.current = id;
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the request is compared by its text
  }, [jobKey]);
  const setWholeVolume = (v: boolean) => {
    changeLearnSettings({ wholeVolume: v });
    if (!v && jobRef.current) {
      translateQueue.remove(jobRef.current);
      jobRef.current = null;
    }
  };
  const volumeId = request ? requestId(request) : "";
  const job = volumeId ? queue.jobs.find((j) => j.id === volumeId) : undefined;
  const finishedAt = volumeId ? queue.finished[volumeId] : undefined;
  const volume: VolumeState = job
    ? { done: job.done, total: job.total, finished: false }
    : finishedAt !== undefined
      ? { done: 0, total: 0, finished: true }
      : null;

  // The models at the Learn address, while a menu or panel wants them.
  const engine = effectiveEngine(settings.engine, translateEngine);
  const [models, setModels] = useState<string[]>([]);
  const [llmStatus, setLlmStatus] = useState("");
  const checkModels = useCallback((url: string) => {
    llmModelList(url).then(
      (list) => {
        setModels(list);
        setLlmStatus(list.length ? "ok" : "nomodel");
      },
      () => {
        setModels([]);
        setLlmStatus("offline");
      },
    );
  }, []);

  return {
    shown,
    enabled,
    on,
    active,
    setOn,
    toggle: () => enabled && setOn(!on),
    settings,
    waiting,
    found,
    failed,
    hint,
    bubblesFor: (page: string) => (active ? finder.bubbles(page) : undefined),
    pick,
    choose,
    closePanel: () => setPick(null),
    bubbleOfPick,
    menu,
    setMenu,
    vocab,
    openVocab: (tab: "review" | "words" | "auto" = "auto") => setVocab(tab),
    closeVocab: () => setVocab(null),
    source,
    target,
    setSource: (v: string) => {
      if (tr) return tr.setSource(v);
      sourceSetting.set(v);
      setSourceState(v);
    },
    setTarget: (v: string) => {
      if (tr) return tr.setTarget(v);
      targetSetting.set(v);
      setTargetState(v);
    },
    translateEngine,
    // the target languages the translation service offers (empty: the fixed list)
    offered: tr ? tr.languages.map((l) => l.id) : [],
    refreshTranslateEngine: () => setTranslateEngine(engineSetting.get()),
    engine,
    models,
    llmStatus,
    checkModels,
    seriesKey,
    seriesTitle: input.seriesTitle,
    chapter: input.chapter,
    pages: input.pages,
    wholeVolume: settings.wholeVolume,
    setWholeVolume,
    volume,
    paused: queue.paused || null,
  };
}

export type Learn = ReturnType<typeof useLearn>;
