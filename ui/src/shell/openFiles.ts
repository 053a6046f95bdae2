// Opens files handed over by the operating system. A newer request
// supersedes an older one: only the newest continues after each await.
import { seriesRecord, type SeriesRecord } from "../model/series";
import { invoke, type Invoke } from "../platform";
import { errorText } from "../platform/errors";
import { containingEntryPath, fileName, fileStem } from "../model/views";


import type { PendingOpen } from "../model/context";
export type { PendingOpen };

export interface FileOpenerDeps {
  invoke: Invoke;
  entries(): SeriesRecord[];
  showOverlay(name: string | null): void;
  openSeries(entry: SeriesRecord, temporary: boolean): void;
  setPending(p: PendingOpen): void;
  toastError(message: string): void;
}

export const OVERLAY_LIMIT_MS = 60_000;


// `invoke` defaults to the host's.
export function createFileOpener(given: Omit<FileOpenerDeps, "invoke"> & Partial<Pick<FileOpenerDeps, "invoke">>) {
  const deps: FileOpenerDeps = { invoke, ...given };
  let seq = 0;
  let overlayTimer: ReturnType<typeof setTimeout> | null = null;

  function hideOverlay() {
    if (overlayTimer) clearTimeout(overlayTimer);
    overlayTimer = null;
    deps.showOverlay(null);
  }

  async function openFile(file: string): Promise<void> {
    const mine = ++seq;
    const current = () => mine === seq;
    deps.showOverlay(fileStem(file));
    if (overlayTimer) clearTimeout(overlayTimer);
    overlayTimer = setTimeout(() => current() && deps.showOverlay(null), OVERLAY_LIMIT_MS);
    try {
      const known = containingEntryPath(
        file,
        deps.entries().map((e) => e.path),
      );
      const target = await deps.invoke("open_file_target", {
        file,
        seriesPath: known,
      });
      if (!current()) return;
      let entry = deps.entries().find((e) => e.path === target.series_path);
      let temporary = false;
      if (!entry) {
        const scanned = await deps.invoke("scan_series", { path: target.series_path });
        if (!current()) return;
        if (!scanned) throw "Varnel can't read this file.";
        entry = seriesRecord(scanned);
        temporary = true;
      }
      deps.openSeries(entry, temporary);
      deps.setPending({ path: entry.path, volN: null, chapterIndex: target.chapter_index, fromFile: true });
    } catch (err) {
      if (!current()) return;
      hideOverlay();
      deps.toastError(`Couldn't open ${fileName(file)}: ${errorText(err)}`);
    }
  }

  // On start and on every "open-files": take the queue and open its last path.
  async function takeAndOpen(): Promise<void> {
    const list = await deps.invoke("take_open_files").catch(() => [] as string[]);
    const paths = Array.isArray(list) ? list.filter((p) => typeof p === "string") : [];
    if (paths.length) await openFile(paths[paths.length - 1]);
  }

  return { openFile, takeAndOpen, hideOverlay };
}
