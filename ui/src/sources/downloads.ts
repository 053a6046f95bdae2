// The interface's one download queue, made when the main view starts and
// kept for the life of the window, with what it reports to.
import { useSyncExternalStore } from "react";
import { logDownloadHistory } from "../account";
import { webServiceOrigin } from "../discord";
import { setKeepAwakeReason } from "../jobs";
import { libraryBytes } from "../library";
import type { PushToast } from "../model/notices";
import { logNotification } from "../model/notificationLog";
import type { DownloadQueueService } from "../model/services";
import type { DownloadResult } from "../model/suwayomi";
import { notifySystem } from "./alerts";
import { resolveVolumeCovers } from "./covers";
import { seriesWithPlanChanges, volumeSourcesFor } from "./plans";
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
    withPlanChanges: seriesWithPlanChanges,
    volumeSourcesOf: volumeSourcesFor,
    download: (args, p) => suwayomi.download(args, p),
    cancel: () => suwayomi.cancelDownload(),
    volumeCovers: resolveVolumeCovers,
    libraryBytes,
    log: (type, fields) => void logNotification(type, fields),
    notify: notifySystem,
    // the account's download log (nothing is kept while signed out)
    logHistory: (rec) => void logDownloadHistory(rec),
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
    let held = false;
    q.subscribe(() => {
      const on = q.pending > 0;
      if (on !== held) setKeepAwakeReason("downloads", (held = on));
      for (const fn of [...watchers]) fn();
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

// The queue as other features use it (flows, presence), also before it starts.
const watchers = new Set<() => void>();
export const downloadQueueService: DownloadQueueService = {
  running: () => queue !== null,
  items: () => queue?.items ?? empty,
  activeCount: () => (queue?.items ?? empty).filter((d) => d.status === "active").length,
  subscribe(fn) {
    watchers.add(fn);
    return () => void watchers.delete(fn);
  },
  enqueue(req) {
    if (!queue) throw new Error("The download queue has not started.");
    return queue.enqueue(req as unknown as DownloadRequest);
  },
};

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
