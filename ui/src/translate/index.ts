// What other features use of translation: the Settings card, the offline
// pair hook and its download control (the reader's Translate and Learn menus
// mount them), and the saved-translations panel (the reader's "Saved").
export { TranslateCard, TranslateSettings } from "./TranslateSettings";
export { removeOfflineModels, useOfflineModel, type OfflineModel } from "./offlineModel";
export { OfflineModelDownload } from "./OfflineModelDownload";
export { SavedTranslationsPanel } from "./SavedTranslationsPanel";
export { offlineProgressText, languageName } from "./logic";
// The reader's translation service, the background volume queue and its
// views, and the series glossary editor.
export { useReaderTranslation, translationSupported, type ReaderTranslation, type ReaderTranslationInput } from "./service";
export {
  enqueueVolume,
  requestId,
  seriesArgs,
  seriesJobRequest,
  seriesRtl,
  setTranslateFeature,
  startTranslateQueue,
  translateFeatureOn,
  translateQueue,
  useTranslateQueue,
} from "./background";
export { TranslateQueueRows } from "./TranslateQueueRows";
export { SeriesTranslationDialog, GlossaryEditor } from "./GlossaryEditor";
export { notesOpsOf, type NotesOps } from "./SeriesNotes";
export { volumeBadge, volumePages, type VolumeBadge } from "./badges";
export type { QueueSnapshot } from "./queue";
// The reader's overlay and Translate menu: the drawing, the menu texts (the
// Learn menu says the same) and what the menu needs of the service.
export { OverlayContext, PageOverlay, containRect, type OverlaySource } from "./Overlay";
export {
  PENDING_TEXT,
  WHOLE_VOLUME_LLM,
  WHOLE_VOLUME_OFF,
  WHOLE_VOLUME_TITLE,
  buttonTexts,
  engineFooter,
  engineNotice,
  ownName,
  volumeLine,
  type EngineNotice,
  type EngineState,
} from "./menu";
export { openSystemSettings } from "./api";
export { SOURCE_LANGUAGES } from "./prefs";
export { seriesKey } from "./rules";
// What Learn shares: the preferences, page addresses and plural words.
export { engineSetting, sourceSetting, targetSetting, llmUrl, FALLBACK_TARGETS, type EngineChoice } from "./prefs";
export { parseAddress, engineArgs, type SeriesArgs } from "./rules";
export { plural } from "./logic";
