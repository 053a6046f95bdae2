// The page editor's command calls and what follows every edit result:
// the reading position moves with the pages, the Pages screen reloads and
// the series is scanned again. Outside the program every call answers empty.
import { applyPageEdits, undoPageEdit } from "../jobs";
import { library } from "../library";
import { libraryList } from "../model/library";
import { mergeProgress, remapProgressAfterEdit } from "../model/progress";
import type { SeriesRecord } from "../model/series";
import { createStore, useStore } from "../model/store";
import { hasBackend, invoke, listen, mapSchemeUrl, type Unlisten } from "../platform";
import type { Keep, PageEditInfo, PageEditUnit } from "./logic";

type Move4 = [number, number, number, number];
type Move2 = [number, number];

export type PageEditResult = {
  undoId: string;
  kept: number;
  deleted: number;
  changedFiles: string[];
  remap: Move4[];
  chapterMap: Move2[];
  warnings: string[];
};

export type UndoResult = { seriesPath: string; remap: Move4[]; chapterMap: Move2[] };

export type EditHistoryItem = {
  id: string;
  title: string;
  seriesPath: string;
  created: number;
  kept: number;
  deleted: number;
  files: number;
  bytes: number;
  available: boolean;
};

export type EditorTarget = { path: string; indices: number[]; title: string; label?: string; series: SeriesRecord };

// The open editor; setting it opens the overlay.
export const editorTarget = createStore<EditorTarget | null>(null);
export const useEditorTarget = () => useStore(editorTarget);

// Raised by every edit, cover change and undo.
export const pageEditRevision = createStore(0);
export const usePageEditRevision = () => useStore(pageEditRevision);

export async function pageEditUnits(path: string): Promise<PageEditUnit[]> {
  if (!hasBackend()) return [];
  const units = (await invoke("page_edit_units", { path })) as PageEditUnit[];
  return units.map((u) => ({ ...u, thumb: mapSchemeUrl(u.thumb) }));
}

export async function pageEditInfo(path: string, indices: number[]): Promise<PageEditInfo | null> {
  if (!hasBackend()) return null;
  const info = (await invoke("page_edit_info", { path, indices })) as PageEditInfo;
  return { ...info, pages: info.pages.map((p) => ({ ...p, thumb: mapSchemeUrl(p.thumb), src: mapSchemeUrl(p.src) })) };
}

// The page info of the editor's target, asked for as the target is set, so
// the request is on its way while the overlay first renders. The editor
// takes it once; any other call asks afresh.
let asked: { key: string; info: Promise<PageEditInfo | null> } | null = null;
const targetKey = (path: string, indices: readonly number[]) => `${path}\n${indices.join(",")}`;

export function openPageEditor(t: EditorTarget): void {
  const key = targetKey(t.path, t.indices);
  const open = editorTarget.get();
  // The same target stays open without asking again, so nothing would take the answer.
  if (!open || targetKey(open.path, open.indices) !== key) {
    const info = pageEditInfo(t.path, t.indices);
    info.catch(() => {}); // the editor shows the failure
    asked = { key, info };
  }
  editorTarget.set(t);
}

export function editorInfo(path: string, indices: readonly number[]): Promise<PageEditInfo | null> {
  const key = targetKey(path, indices);
  const early = asked;
  asked = null;
  return early?.key === key ? early.info : pageEditInfo(path, [...indices]);
}

export async function pageTrimSuggest(path: string, indices: number[], items: { id: number; half?: string }[]): Promise<number[][]> {
  if (!hasBackend()) return [];
  return (await invoke("page_trim_suggest", { path, indices, items })) as number[][];
}

export async function savePageEdits(t: EditorTarget, sig: string, keep: Keep[]): Promise<PageEditResult | null> {
  if (!hasBackend()) return null;
  return (await applyPageEdits({ path: t.path, indices: t.indices, sig, keep, title: t.title ?? "" })) as PageEditResult;
}

export async function editHistory(): Promise<EditHistoryItem[]> {
  if (!hasBackend()) return [];
  return (await invoke("page_edit_history")) as EditHistoryItem[];
}

export async function discardPageEdit(undoId: string): Promise<void> {
  if (!hasBackend()) return;
  await invoke("discard_page_edit", { undoId });
}

export function onPageEditProgress(fn: (p: { done: number; total: number; label: string }) => void): Promise<Unlisten> {
  if (!hasBackend()) return Promise.resolve(() => {});
  return listen("page_edit:progress", fn);
}

export function afterPageEdit(series: SeriesRecord | null, remap: Move4[] = [], chapterMap: Move2[] = []): void {
  if (!series?.path) return;
  if (remapProgressAfterEdit(series, Array.isArray(remap) ? remap : [], Array.isArray(chapterMap) ? chapterMap : []))
    library.setLibrarySeries(mergeProgress(libraryList.entries()));
  pageEditRevision.set((n) => n + 1);
  if (libraryList.entries().some((e) => e.path === series.path)) void library.rescanOne(series.path, true).catch(() => {});
}

export async function undoEdit(id: string, series: SeriesRecord | null): Promise<UndoResult | null> {
  if (!hasBackend()) return null;
  const r = (await undoPageEdit(id)) as UndoResult;
  const owner = libraryList.entries().find((e) => e.path === r.seriesPath) ?? series;
  afterPageEdit(owner, r.remap, r.chapterMap);
  return r;
}
