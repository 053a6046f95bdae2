// What other features use of translation: the Settings card, the offline
// pair hook and its download control (the reader's Translate and Learn menus
// mount them), and the saved-translations panel (the reader's "Saved").
export { TranslateCard, TranslateSettings } from "./TranslateSettings";
export { removeOfflineModels, useOfflineModel, type OfflineModel } from "./offlineModel";
export { OfflineModelDownload } from "./OfflineModelDownload";
export { SavedTranslationsPanel } from "./SavedTranslationsPanel";
export { offlineProgressText, languageName } from "./logic";
