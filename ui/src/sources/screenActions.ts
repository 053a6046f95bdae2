// What the Downloads screen's buttons do: the queue's operations, the file
// actions and the reads of history and data used.
import { useEffect, useState } from "react";
import { openFolder, quietRescan, trashPaths } from "../library";
import type { Shell } from "../model/context";
import { libraryList } from "../model/library";
import { normalizeTitle } from "../model/views";
import { errorText } from "../platform/errors";
import { downloadQueue } from "./downloads";
import { deleteDetail, deletedParts, deleteTargets, deleteWhat, manyDetail } from "./screenLogic";
import { rememberDeleted } from "../model/deletedChapters";
import { incompleteVolumes, type DownloadItem } from "./records";
import { USAGE_EVENT, usageTotals, type UsageTotals } from "./usage";

const TRASH_BODY = "The files go to your system Recycle Bin, so you can restore them from there.";
const NOT_IN_LIBRARY = "This series isn't in your library yet — try rescanning.";

export function librarySeriesOf(e: DownloadItem) {
  const list = libraryList.entries();
  const path = e.result?.series_path;
  const want = normalizeTitle(e.series?.title ?? e.title);
  return (path ? list.find((s) => s.path === path) : undefined) ?? list.find((s) => normalizeTitle(s.title) === want) ?? null;
}

// Automatic downloads leave alone what the user deleted.
function rememberDeletes(entries: readonly DownloadItem[]): void {
  for (const e of entries) {
    const gone = deletedParts(e);
    if (gone) rememberDeleted(gone.title, gone);
  }
}

export function useDownloadActions(shell: Shell) {
  const q = () => downloadQueue();
  return {
    onCancel: () => q()?.cancelActive(),
    onRemove: (id: string) => q()?.remove(id),
    // A finished run with incomplete volumes fetches them again: their files
    // go to the trash first, so they can be written under their names.
    async onRetry(e: DownloadItem) {
      const files = incompleteVolumes(e)
        .map((v) => v.file)
        .filter(Boolean);
      if (files.length) {
        try {
          await trashPaths(files);
        } catch (err) {
          shell.push(errorText(err), "error");
          return;
        }
      }
      q()?.retry(e.id);
    },
    onPause: (id: string) => q()?.pause(id),
    onResume: (id: string) => q()?.resume(id),
    onClearFinished: () => q()?.clearFinished(),
    onGoDiscover: () => shell.navigate("discover"),
    onOpenFolder: (path: string) => void openFolder(path).catch(() => {}),
    onOpenSeries(e: DownloadItem) {
      const s = librarySeriesOf(e);
      if (s) shell.openSeries(s);
      else shell.push(NOT_IN_LIBRARY, "info");
    },
    onPlayVolume(e: DownloadItem) {
      const s = librarySeriesOf(e);
      const volN = e.plan?.length ? Math.min(...e.plan.map((v) => v.n)) : null;
      if (!s || !shell.openSeriesInReader(s.title, { volN })) shell.push(NOT_IN_LIBRARY, "info");
    },
    async onDelete(e: DownloadItem): Promise<boolean> {
      const paths = deleteTargets(e);
      if (!paths.length) {
        q()?.remove(e.id);
        return true;
      }
      const ok = await shell.askConfirm({
        title: `Delete ${deleteWhat(e)}?`,
        body: TRASH_BODY,
        detail: deleteDetail(e),
        okLabel: "Move to Recycle Bin",
        cancelLabel: "Cancel",
        danger: true,
      });
      if (!ok) return false;
      try {
        await trashPaths(paths);
      } catch (err) {
        shell.push(errorText(err), "error");
        return false;
      }
      rememberDeletes([e]);
      q()?.remove(e.id);
      void quietRescan();
      shell.push(`Moved ${e.title} to the Recycle Bin.`, "success");
      return true;
    },
    async onDeleteMany(entries: DownloadItem[]): Promise<boolean> {
      const done = entries.filter((e) => e.status === "done");
      if (!done.length) return false;
      const paths = done.flatMap(deleteTargets);
      if (paths.length) {
        const ok = await shell.askConfirm({
          title: `Delete ${done.length} downloads?`,
          body: TRASH_BODY,
          detail: manyDetail(done),
          okLabel: "Move to Recycle Bin",
          cancelLabel: "Cancel",
          danger: true,
        });
        if (!ok) return false;
        try {
          await trashPaths(paths);
        } catch (err) {
          shell.push(errorText(err), "error");
          return false;
        }
      }
      if (paths.length) rememberDeletes(done);
      for (const e of done) q()?.remove(e.id);
      if (paths.length) {
        void quietRescan();
        shell.push(`Moved ${done.length} downloads to the Recycle Bin.`, "success");
      }
      return true;
    },
  };
}
export type DownloadActions = ReturnType<typeof useDownloadActions>;


export function useUsage(): UsageTotals {
  const [u, setU] = useState(() => usageTotals(Date.now()));
  useEffect(() => {
    const read = () => setU(usageTotals(Date.now()));
    const t = setInterval(read, 60_000);
    window.addEventListener(USAGE_EVENT, read);
    return () => {
      clearInterval(t);
      window.removeEventListener(USAGE_EVENT, read);
    };
  }, []);
  return u;
}
