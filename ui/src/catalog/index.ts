// The series catalog: the index, volume plans, updates, the title rules and
// cover addresses.
export { mediumAnilistCover, seriesPageUrl, thumbCoverUrl } from "./covers";
export { enrichLibrary, type EnrichedSeries } from "./library";
export { countsText, scoreText } from "./discover";
export { foldTail, planExtras, type PlanExtras } from "./plans";
export { relatedSeries } from "./related";
export { applyFields, mergeOverlay, storedOverlay, OVERLAY_KEY, type ContribOverlay } from "./overlay";
export { catalogState, resetCatalogForTesting, startCatalog, useCatalog, useEnrichedLibrary } from "./state";
export { isRecent, LIMIT_TEXT, type CatalogState, type PlanStatus } from "./store";
export { baseTitle, cleanFileName, findByTitle, matchFileTitle, normalizeTitle, ownedTitleSet } from "./titles";
export { idOf, type CatalogSeries, type CatalogUpdates, type PlanVolume } from "./types";
export { CollectionControls, LibraryCollectionControls } from "./CollectionControls";
export { STATUSES, type CollectionsData, type UserCollection } from "./collections";
export { collectionsModel, followModel, toggleFollow, useCollections, useFollows } from "./state";
export { focusDiscover, openInDiscover, setPopularSearchReport, setRequestsOpener, type RequestsPreset } from "./discoverFocus";
export { collectionsService } from "./state";
export { chapterJobState, copyNamesDetail, jobsOf, ownedQuestion, pad2, volumeJobState } from "./discover";
