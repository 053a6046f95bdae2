// The interface's one download queue, made when the main view starts and
// kept for the life of the window, with what it reports to.
import { useSyncExternalStore } from "react";
import { webServiceOrigin } from "../discord";
import { provideDownloads, type DownloadQueue as FlowQueue } from "../flows";
import { setKeepAwakeReason } from "../jobs";
import { libraryBytes } from "../library";
import type { PushToast } from "../model/notices";
import type { DownloadResult } from "../model/suwayomi";
import { resolveVolumeCovers } from "./covers";
import { logDownloadHistory, logNotification, notifySystem, volumeSourcesOf, withPlanChanges } from "./neighbours";
import { DownloadQueue } from "./queue";
import { plural, type DownloadItem, type DownloadRequest } from "./records";
import { suwayomi } from "./seams";

export interface DownloadsShell {
  push: PushToast;
  openDownloads(): void;
  // Rescans the library roots and drops cached volume lists of a series.
  downloaded(seriesPath: string): void;
}

let queue: DownloadQueue | null = null;
let shell: DownloadsShell | null = null;

export function finishedToast(r: DownloadResult): { text: string; kind: "info" | "success" } {
  const skipped = r.skipped_pages?.length ?? 0;
  let text = `Downloaded ${plural(r.chapters_downloaded ?? 0, "chapter", "chapters")} · ${plural(r.volumes?.length ?? 0, "volume", "volumes")}.`;
  if (skipped > 0) text += ` ${plural(skipped, "page", "pages")} unavailable on the source.`;
  return { text, kind: skipped > 0 ? "info" : "success" };
}

function makeQueue(): DownloadQueue {
  return new DownloadQueue({
    withPlanChanges,
    volumeSourcesOf,
    download: (args, p) => suwayomi.download(args, p),
    cancel: () => suwayomi.cancelDownload(),
    volumeCovers: resolveVolumeCovers,
    libraryBytes,
    log: (type, fields) => void logNotification(type, fields),
    notify: notifySystem,
    logHistory: logDownloadHistory,
    finished(_e: DownloadItem, r: DownloadResult) {
      shell?.downloaded(r.series_path);
      const t = finishedToast(r);
      shell?.push(t.text, t.kind, 4200, { label: "View", onClick: () => shell?.openDownloads() });
    },
    coverOrigin: webServiceOrigin,
  });
}

// Called once by the main view; the answer lets go of the shell.
export function startDownloads(lent: DownloadsShell): () => void {
  shell = lent;
  if (!queue) {
    const q = makeQueue();
    queue = q;
    const flowQueue: FlowQueue = {
      get items() {
        return q.items;
      },
      enqueue: (req) => q.enqueue(req as unknown as DownloadRequest),
    };
    const tell = provideDownloads(
      () => flowQueue,
      () => ({ sources: () => suwayomi.sources(), search: (id, text) => suwayomi.search(id, text) }),
    );
    let held = false;
    q.subscribe(() => {
      const on = q.pending > 0;
      if (on !== held) setKeepAwakeReason("downloads", (held = on));
      tell();
    });
    q.start();
  }
  return () => {
    shell = null;
  };
}

export function downloadQueue(): DownloadQueue | null {
  return queue;
}

const none = () => () => {};
const empty: DownloadItem[] = [];
export function useDownloadItems(): DownloadItem[] {
  return useSyncExternalStore(queue?.subscribe ?? none, () => queue?.items ?? empty);
}
export function usePendingDownloads(): number {
  return useSyncExternalStore(queue?.subscribe ?? none, () => queue?.pending ?? 0);
}
export function useNextStartAt(): number {
  return useSyncExternalStore(queue?.subscribe ?? none, () => queue?.nextStartAt ?? 0);
}
export function useDownloadProgress(): number {
  return useSyncExternalStore(queue?.progress.subscribe ?? none, () => queue?.progress.snapshot() ?? 0);
}
