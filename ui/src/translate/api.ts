// The backend's side of translation settings, the built-in translator and
// the saved translations. Every call rejects with the backend's sentence.
import type {
  ChapterPages,
  GlossaryTerm,
  HistoryStats,
  InstallProgress,
  LanguageEntry,
  OfflineStatus,
  SavedPage,
  SavedSeries,
  SavedTotal,
  SeriesContext,
  TranslatedBubble,
} from "../model/wire";
import { hasBackend, invoke, listen, plugin, type CommandArgs, type Unlisten } from "../platform";

export const backend = hasBackend;

export const offlineStatus = (source: string, target: string): Promise<OfflineStatus> => invoke("offline_mt_status", { source, target });
export const offlineLanguages = (source: string): Promise<LanguageEntry[]> => invoke("offline_mt_languages", { source });
export const installOffline = (source: string, target: string): Promise<OfflineStatus> => invoke("offline_mt_install", { source, target });
export const removeOffline = (): Promise<null> => invoke("offline_mt_remove");
export const onInstallProgress = (fn: (p: InstallProgress) => void): Promise<Unlisten> => listen<InstallProgress>("offline-mt:install", fn);

export const systemStatus = (source: string, target: string): Promise<string> => invoke("translation_status", { source, target });
export const systemLanguages = (source: string): Promise<LanguageEntry[]> => invoke("translation_languages", { source });
export const systemPrepare = (source: string, target: string): Promise<string> => invoke("translation_prepare", { source, target });
export const openSystemSettings = (): Promise<null> => invoke("open_translation_settings");
export const llmModels = (url: string): Promise<string[]> => invoke("llm_models", { url });

export type PageArgs = CommandArgs["translate_page"];
export const translatePage = (args: PageArgs): Promise<TranslatedBubble[]> => invoke("translate_page", args);

// The series notes of a local model, and the series' saved translations.
export const loadNotes = (series: string): Promise<SeriesContext> => invoke("translation_context", { series });
export const saveNotes = (series: string, summary: string, characters: SeriesContext["characters"], notes: string): Promise<null> =>
  invoke("save_translation_context", { series, summary, characters, notes });
export const learnNotes = (series: string, llm: { url: string; model: string }, glossary: GlossaryTerm[]): Promise<number> =>
  invoke("learn_translation_context", { series, llm, glossary });
export const resolveSuggestion = (series: string, from: string): Promise<null> => invoke("resolve_translation_suggestion", { series, from });
export const forgetNotes = (series: string): Promise<null> => invoke("clear_translation_context", { series });
export const seriesSavedStats = (series: string): Promise<HistoryStats> => invoke("translation_history_stats", { series });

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
