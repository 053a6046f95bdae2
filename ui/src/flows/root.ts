// The one flows engine of the interface, made by the interface root when it
// starts and kept until it goes away, with the runners, commands and inputs
// it works through.
import { useSyncExternalStore } from "react";
import { deleteDuplicatePages, optimizeImages, organizeByPlan, organizeSeries, scanSeriesDuplicates, stopTool } from "../jobs";
import { downloadRoot } from "../library";
import { libraryList } from "../model/library";
import { registry } from "../model/registry";
import type { FlowRunner } from "../model/services";
import { readRaw } from "../model/settings";
import { catalogEntries, organizeFormat, organizeTemplate } from "../organize";
import type { CatalogEntry, DownloadQueue, FlowInputs, FlowServices, SourcesClient } from "./actions";
import { cancelDownload, flowCopyPath, flowFreeSpace, flowMovePath, flowRenamePath, flowWriteMetadata, numberOf } from "./api";
import { FlowEngine, type FlowRun } from "./engine";
import { readFlows, readOptimizeProfiles, type Flow, type FlowTarget } from "./records";

export const flowServices: FlowServices = {
  rename: flowRenamePath,
  move: flowMovePath,
  copy: flowCopyPath,
  freeSpace: flowFreeSpace,
  writeMetadata: flowWriteMetadata,
  chapterCount: (path) => numberOf("chapter_count", path),
  libraryBytes: (path) => numberOf("library_bytes", path),
  organizeSeries: (a, p) => organizeSeries(a, p),
  organizeByPlan: (a, p) => organizeByPlan(a, p),
  optimize: (a, p) => optimizeImages(a, p),
  cancelOptimize: () => stopTool("optimize"),
  scanDuplicates: (a, p) => scanSeriesDuplicates(a, p),
  cancelDedup: () => stopTool("dedup"),
  deleteDuplicates: (sel) => deleteDuplicatePages(sel),
  profiles: readOptimizeProfiles,
  cancelDownload,
};

function preferredSources(): string[] {
  try {
    const v = JSON.parse(readRaw("varnel.downloads.preferredSources") ?? "[]") as unknown;
    return Array.isArray(v) ? v.map(String) : [];
  } catch {
    return [];
  }
}

// The download queue while it runs, as the engine reads it; without it a
// download step says it is not available.
function downloadQueue(): DownloadQueue | null {
  const q = registry.get("downloadQueue");
  if (!q?.running()) return null;
  return {
    get items() {
      return q.items() as DownloadQueue["items"];
    },
    enqueue: (req) => q.enqueue(req),
  };
}

const sourcesClient = (): SourcesClient | null => registry.get("sourceServer") ?? null;

let engine: FlowEngine | null = null;
let toast: FlowInputs["toast"] = () => {};

export const flowInputs: FlowInputs = {
  downloadQueue,
  suwayomi: sourcesClient,
  catalog: () => catalogEntries() as CatalogEntry[],
  library: () =>
    libraryList.entries().map((s) => ({ title: s.title, path: s.path, catalogId: (s as { catalogId?: string | null }).catalogId ?? null })),
  preferredSources,
  orgFormat: () => organizeFormat.get(),
  orgNameTemplate: () => organizeTemplate.get(),
  downloadRoot,
  toast: (m, k) => toast(m, k),
};

// Called once by the interface root; later calls only change the toast.
// The engine hears of every change of the download queue's list.
export function startFlowEngine(showToast: FlowInputs["toast"]): FlowEngine {
  toast = showToast;
  if (!engine) {
    const made = new FlowEngine(flowInputs, flowServices);
    engine = made;
    registry.get("downloadQueue")?.subscribe(() => made.downloadsChanged());
  }
  return engine;
}

export function flowEngine(): FlowEngine | null {
  return engine;
}

// Runs a saved flow by its id: on one series when given (a target, or just
// its title, whose folder the walk then finds in the library), else on the
// flow's own series. False when it could not start (the reason is toasted).
export function runFlowById(id: string, series?: FlowTarget | string): boolean {
  if (!engine) return false;
  const target = typeof series === "string" ? (series ? { title: series, catalogId: null, path: "" } : undefined) : series;
  return engine.runById(id, target);
}

// The same for the phone bridge's remote jobs: the stored flow with that id,
// on the series it names (by title, catalog id or path).
export const flowRunner: FlowRunner = {
  saved: readFlows,
  busy: (): boolean => !!engine?.busy,
  start(flow, targets, mode): void {
    if (!engine) return;
    const stored = readFlows().find((f) => String(f.id) === String(flow.id)) ?? (flow as Flow);
    engine.start(
      stored,
      targets.map((t) => ({ title: t.title, catalogId: t.id ?? null, path: t.path ?? "" })),
      mode,
    );
  },
};

const noop = () => () => {};
export function useFlowRun(): FlowRun | null {
  return useSyncExternalStore(
    (fn) => (engine ? engine.subscribe(fn) : noop()),
    () => engine?.run ?? null,
    () => null,
  );
}

export function useFlowsBusy(): boolean {
  const run = useFlowRun();
  return !!run && (run.status === "running" || run.status === "waiting" || run.status === "resuming");
}
