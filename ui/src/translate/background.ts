// The one background queue of this window, wired to the backend, storage,
// the keep-awake policy, the activity list and system notifications; and
// what the series page and the reader feed it with.
import { useSyncExternalStore } from "react";
import { setKeepAwakeReason } from "../jobs";
import { addActivity, readerKeys, translation } from "../model/keys";
import { pluginSwitch } from "../model/plugins";
import { logNotification } from "../model/notificationLog";
import { hasBackend, sendSystemNotification } from "../platform";
import { translatePage, type PageArgs } from "./api";
import { addTerm, glossaryOf } from "./glossary";
import { createPageTranslator } from "./pages";
import { languageName } from "./logic";
import { engineSetting, sourceSetting, targetSetting, translateFeature } from "./prefs";
import { createTranslateQueue, type EnqueueRequest, type QueueSnapshot } from "./queue";
import { engineArgs, jobId, type SeriesArgs } from "./rules";

export const translateQueue = createTranslateQueue({
  translate: (r) => translatePage(r as PageArgs),
  load: () => ({ jobs: translation.queue.get(), finished: translation.finished.get() }),
  save(jobs, finished) {
    translation.queue.set(jobs);
    translation.finished.set(finished);
  },
  keepAwake: (on) => setKeepAwakeReason("translate", on),
  activity(type, fields, detail) {
    logNotification(type, fields);
    addActivity({ kind: type, title: fields.title, detail });
  },
  notify: (kind, title, body) => void sendSystemNotification(kind === "done" ? "translateDone" : "translateFailed", title, body),
  targetName: languageName,
  sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
  now: Date.now,
});

let started = false;

// Called once at start-up: the queue runs while this host can translate and
// the Translate or Learn plug-in is on.
export function startTranslateQueue(): void {
  if (started) return;
  started = true;
  const follow = () => translateQueue.enable(queueAllowed());
  if (queueAllowed()) translateQueue.enable(true);
  pluginSwitch("translate").subscribe(follow);
  pluginSwitch("learn").subscribe(follow);
  window.addEventListener("pagehide", () => translateQueue.freeze());
}

// The queue runs while Translate or Learn is on where the backend translates.
export const queueAllowed = (): boolean => hasBackend() && (pluginSwitch("translate").get() || pluginSwitch("learn").get());

export function setTranslateFeature(on: boolean): void {
  translateFeature.set(on);
  translateQueue.enable(queueAllowed());
}

let last = translateQueue.snapshot();
const subscribe = (fn: () => void) =>
  translateQueue.subscribe((s) => {
    last = s;
    fn();
  });

export function useTranslateQueue(): QueueSnapshot {
  return useSyncExternalStore(subscribe, () => last, () => last);
}

// The arguments of a series translation, from storage.
export function seriesArgs(series: string): SeriesArgs {
  const source = sourceSetting.get();
  const target = targetSetting.get();
  return { source, target, glossary: [...glossaryOf(series)], ...engineArgs(engineSetting.get(), source, target) };
}

// The reading direction of a series: its own setting, else the global one.
export function seriesRtl(seriesKey: string): boolean {
  const own = readerKeys.series(seriesKey).get().direction;
  return (own === "rtl" || own === "ltr" ? own : readerKeys.direction.get()) === "rtl";
}

export function enqueueVolume(r: EnqueueRequest): string | null {
  return translateQueue.enqueue(r);
}

// A volume of a series as the series page queues it, with the series' own arguments.
export function seriesJobRequest(series: string, title: string, label: string, cover: string, pages: [number, number][], rtl: boolean): EnqueueRequest {
  return { series, title, label, cover, pages, args: seriesArgs(series), rtl };
}

export const requestId = (r: EnqueueRequest): string => jobId(r.series, r.pages, r.args, r.rtl);

export const translateFeatureOn = (): boolean => translateFeature.get();

// The end-to-end tests drive the queue and the page loop; a production build drops this.
if (import.meta.env.MODE !== "production" && typeof window !== "undefined")
  (window as unknown as { __varnelTranslate: unknown }).__varnelTranslate = {
    queue: translateQueue,
    translatePage,
    createPageTranslator,
    addTerm,
    glossaryOf,
    seriesArgs,
  };
