// The backend's side of translation settings, the built-in translator and
// the saved translations. Every call rejects with the backend's sentence.
import type { ChapterPages, InstallProgress, LanguageEntry, OfflineStatus, SavedPage, SavedSeries, SavedTotal } from "../model/wire";
import { hasBackend, invoke, listen, plugin, type CommandArgs, type Unlisten } from "../platform";

export const backend = hasBackend;

export const offlineStatus = (source: string, target: string): Promise<OfflineStatus> => invoke("offline_mt_status", { source, target });
export const offlineLanguages = (source: string): Promise<LanguageEntry[]> => invoke("offline_mt_languages", { source });
export const installOffline = (source: string, target: string): Promise<OfflineStatus> => invoke("offline_mt_install", { source, target });
export const removeOffline = (): Promise<null> => invoke("offline_mt_remove");
export const onInstallProgress = (fn: (p: InstallProgress) => void): Promise<Unlisten> => listen<InstallProgress>("offline-mt:install", fn);

export const systemStatus = (source: string, target: string): Promise<string> => invoke("translation_status", { source, target });
export const systemLanguages = (source: string): Promise<LanguageEntry[]> => invoke("translation_languages", { source });
export const llmModels = (url: string): Promise<string[]> => invoke("llm_models", { url });

export const savedTotal = (): Promise<SavedTotal> => invoke("translation_history_total");
export const clearAllSaved = (): Promise<null> => invoke("clear_all_translation_history");
export const savedSeries = (): Promise<SavedSeries[]> => invoke("translation_history_list");
export const savedChapters = (series: string): Promise<ChapterPages[]> => invoke("translation_history_detail", { series });
export const clearSaved = (series: string): Promise<null> => invoke("clear_translation_history", { series });

// `text` null puts the machine translation back.
export type EditRequest = CommandArgs["edit_saved_translation"];
export const editSaved = (r: EditRequest): Promise<SavedPage> => invoke("edit_saved_translation", { ...r });

// An outside page in the system browser, else a new browser window.
export function openOutside(url: string): void {
  plugin("opener", "open_url", { url }).catch(() => window.open(url, "_blank", "noopener"));
}
