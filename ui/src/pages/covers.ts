// Volume covers: the cover state and previews, the change through the job
// queue, and the bulk flow that adds MangaDex covers to several volumes.
import { setVolumeCover } from "../jobs";
import { library } from "../library";
import { libraryList } from "../model/library";
import type { AskConfirm, PushToast } from "../model/notices";
import { mergeProgress, remapProgressAfterEdit } from "../model/progress";
import type { SeriesRecord } from "../model/series";
import { errorText, hasBackend, invoke, mapSchemeUrl, plugin, pluginAvailable, uploadImage } from "../platform";
import { lookUpVolumeCovers } from "../sources";
import { afterPageEdit, undoEdit, type PageEditResult } from "./api";

export type VolumeCoverInfo = { editable: boolean; reason: string; hasCover: boolean; current: string };

export type CoverVolume = { n: number; indices: number[]; title: string };
export type CoverTarget = CoverVolume & { path: string; seriesTitle: string; volCount: number; series: SeriesRecord };

export async function volumeCoverInfo(path: string, indices: number[]): Promise<VolumeCoverInfo | null> {
  if (!hasBackend()) return null;
  const info = (await invoke("volume_cover_info", { path, indices })) as VolumeCoverInfo;
  return { ...info, current: info.current ? mapSchemeUrl(info.current) : "" };
}

export async function coverFilePreview(file: string): Promise<string> {
  return (await invoke("cover_file_preview", { file })) as string;
}

export async function coverUrlPreview(url: string): Promise<string> {
  return (await invoke("cover_url_preview", { url })) as string;
}

export async function setCover(path: string, indices: number[], src: { url?: string; file?: string }, title: string): Promise<PageEditResult | null> {
  if (!hasBackend()) return null;
  return (await setVolumeCover({ path, indices, url: src.url ?? null, file: src.file ?? null, title })) as PageEditResult;
}

// The image types a cover may be, for the page's own file input.
export const COVER_TYPES = "image/jpeg,image/png,image/webp,image/gif,image/bmp";

// Where no system dialog opens (the browser host), the page's own file input
// picks the image and the host keeps its bytes for this run.
export const picksInPage = (): boolean => !pluginAvailable("dialog", "open") && hasBackend();

// The path the host kept a picked image under.
export const keepPickedImage = (file: File): Promise<string> => uploadImage(file);

// The chosen image's path, or "" (cancelled, or no system dialog here).
export async function pickCoverFile(): Promise<string> {
  try {
    const v = await plugin<string | null>("dialog", "open", {
      multiple: false,
      title: "Choose a cover image",
      filters: [{ name: "Images", extensions: ["jpg", "jpeg", "png", "webp", "gif", "bmp"] }],
    });
    return typeof v === "string" ? v : "";
  } catch {
    return "";
  }
}

// Only this many changes keep a backup (the store prunes the rest).
export const KEPT_BACKUPS = 5;

export function bulkConfirmText(count: number): string {
  const base =
    "Varnel looks up each volume's cover on MangaDex and adds it to the volumes that don't have one. Volumes that already have a cover are left as they are. You can undo it afterwards.";
  return count > KEPT_BACKUPS ? `${base} Only the last ${KEPT_BACKUPS} changes keep a backup, so Undo gives back at most ${KEPT_BACKUPS} of them.` : base;
}

export function bulkSummary(c: { added: number; skipped: number; missing: number; failed: number }): string {
  const head = c.added === 0 ? "No covers added" : `Added ${c.added} ${c.added === 1 ? "cover" : "covers"}`;
  const parts = [
    c.skipped ? `${c.skipped} already had one or can't take one` : "",
    c.missing ? `${c.missing} not found on MangaDex` : "",
    c.failed ? `${c.failed} failed` : "",
  ].filter(Boolean);
  return `${[head, ...parts].join(" · ")}.`;
}

export function undoSummary(total: number, failed: number): string {
  if (!failed) return "Covers removed again.";
  return `Removed ${total - failed} of ${total} covers; ${failed} could not be undone (only the last ${KEPT_BACKUPS} changes keep a backup).`;
}

// Undoes every change, newest first, and says how many could not be.
export async function undoCovers(ids: string[], series: SeriesRecord): Promise<{ failed: number; firstError: string }> {
  let failed = 0;
  let firstError = "";
  for (const id of [...ids].reverse()) {
    try {
      await undoEdit(id, series);
    } catch (e) {
      failed += 1;
      firstError ||= errorText(e);
    }
  }
  return { failed, firstError };
}

export async function addCoversToVolumes(series: SeriesRecord, volumes: CoverVolume[], highest: number, askConfirm: AskConfirm, toast: PushToast): Promise<void> {
  if (!series.path) return;
  const ok = await askConfirm({
    eyebrow: "Add covers",
    title: `Add covers to ${volumes.length} volumes?`,
    body: bulkConfirmText(volumes.length),
    okLabel: "Add covers",
    cancelLabel: "Cancel",
  });
  if (!ok) return;
  let urls: Map<number, string>;
  try {
    urls = new Map(await lookUpVolumeCovers(series.title, highest, volumes.map((v) => v.n)));
  } catch (e) {
    // Offline: no volume was looked at, so there is nothing to count.
    toast(errorText(e), "error", 9000);
    return;
  }
  const ids: string[] = [];
  const count = { added: 0, skipped: 0, missing: 0, failed: 0 };
  let moved = false;
  for (const v of volumes) {
    try {
      const info = await volumeCoverInfo(series.path, v.indices);
      if (!info || !info.editable || info.hasCover) {
        count.skipped += 1;
        continue;
      }
      const url = urls.get(v.n);
      if (!url) {
        count.missing += 1;
        continue;
      }
      const r = await setCover(series.path, v.indices, { url }, v.title);
      if (!r) throw new Error("No answer");
      ids.push(r.undoId);
      count.added += 1;
      if (remapProgressAfterEdit(series, r.remap ?? [], r.chapterMap ?? [])) moved = true;
    } catch {
      count.failed += 1;
    }
  }
  if (moved) library.setLibrarySeries(mergeProgress(libraryList.entries()));
  if (count.added) afterPageEdit(series);
  const text = bulkSummary(count);
  if (!count.added) {
    toast(text, count.failed ? "error" : "info", 9000);
    return;
  }
  toast(text, "success", 12000, {
    label: "Undo",
    onClick: () => {
      void undoCovers(ids, series).then(({ failed, firstError }) => {
        if (failed === ids.length) toast(firstError, "error");
        else toast(undoSummary(ids.length, failed), failed ? "error" : "success");
      });
    },
  });
}
