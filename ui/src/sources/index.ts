export { lookUpVolumeCovers, resolveVolumeCovers, type VolumeCover } from "./covers";
export { downloadQueue, startDownloads, useDownloadItems, useNextStartAt, usePendingDownloads, type DownloadsShell } from "./downloads";
export type { DownloadItem, DownloadRequest as QueueRequest } from "./records";
export { MissingVolumesCard } from "./MissingVolumesCard";
export {
  confirmDownloadAll,
  downloadChosenChapters,
  downloadMissingVolumes,
  downloadNextVolume,
  downloadPartialMany,
  downloadPartialVolumes,
  getVolume,
  haveOf,
  lendRequestShell,
  listMissingChapters,
  nextPlanVolume,
  previewRedownload,
  requestDownload,
  volumeState,
  type PartialEntry,
} from "./requests";
export { discoverDownloadsService, downloadQueueService, nextVolumeEndCard, sourceServerService } from "./services";
export {
  cancelDownload,
  chapters,
  checkUpdate,
  downloadSeries,
  iconData,
  installAndStart,
  installSource,
  LINKS,
  listSources,
  managedStatus,
  openUrl,
  ping,
  redownloadNames,
  search,
  searchAuthor,
  serverImage,
  seriesDetails,
  startIfInstalled,
  stopManaged,
  uninstallServer,
  updateServer,
  type DownloadProgress,
  type DownloadRequest,
  type ManagedStatus,
  type PingResult,
  type RedownloadQuery,
  type SetupProgress,
  type SourceInfo,
  type UpdateInfo,
} from "./api";
export { idleMs, idleSpan, idleStop, isAsleep, markUse, onWake } from "./gate";
export {
  DEFAULT_SOURCE,
  extensionsUrl,
  groupByName,
  linkSources,
  orderSources,
  preferredSources,
  serverImageSrc,
  serverImageUrl,
  serverSeriesUrl,
  sourceServer,
  sourceSeriesUrl,
  type LinkSource,
} from "./links";
export { idleMinutes, isManagedUrl, loadConn, MANAGED_URL, passwordInKeyring, saveConn, setIdleMinutes, storedUrl, type SuwayomiConn } from "./settings";
export { startSuwayomiService, type SuwayomiShell } from "./service";
export { requestSuwayomi, type PluginsRequest } from "./panel";
export { SuwayomiCard } from "./SuwayomiCard";
export { ServerImage } from "./ServerImage";
export { DownloadsCard } from "./DownloadsCard";
export { downloadNotices, downloadSwitches, spacingSec, autoFollowCheckHours } from "./downloadSettings";
export { suwayomi, setSuwayomiCalls, type SuwayomiCalls } from "./calls";
export {
  applyPlanOverride,
  assignChapter,
  chapterList,
  compareWithPlan,
  entriesOf,
  fmtNum,
  ignoreChapters,
  listsWholeVolumes,
  numberedDifferently,
  offerSummary,
  pickerLine,
  planOverrideOf,
  planOverrides,
  planOverridesService,
  resetPlan,
  savePlan,
  seriesKey,
  setVolumeSource,
  shortSummary,
  sourceEntries,
  sourceStatus,
  undoChapter,
  volLabel,
  volLabels,
  volumeSources,
  volumeSourcesOf,
  withPlanChanges,
  type CatalogSeries,
  type PlanComparison,
  type PlanOverride,
  type PlanVol,
  type Renumbering,
  type SourceCheck,
  type SourceEntries,
  type VolumeSource,
} from "./plans";
export {
  authorQueries,
  authorTokens,
  cachedMatch,
  findOnSource,
  findOnSources,
  forgetMatches,
  matchCache,
  matchOnSource,
  moreChaptersHint,
  onePerName,
  pinnedAmong,
  pinnedSource,
  pinSource,
  searchQueries,
  searchSeriesOnSource,
  seriesPins,
  shownName,
  sourceFailed,
  strictMatch,
  titleSimilarity,
  type FoundOnSources,
  type MatchSeries,
  type MoreChaptersAt,
  type NamedSource,
  type SeriesSourcePin,
  type SourceHit,
  type SourceMatch,
} from "./matching";
export { checkRows, parseRow, planSuggestions, rowsPlan, rowText, suggestRanges, type EditorRow, type PlanEdit, type Range } from "./planEditor";
export { PlanEditor } from "./PlanEditor";
export { MANUAL_CHOICE, SourcePicker, sourcePickerExtra, type PickerLinks } from "./SourcePicker";
export { ChangesSummary } from "./ChangesSummary";
export { checkOf, currentPlan, probeSource, usePlanChanges, useSourceProbes, type Probe } from "./useSourceChecks";
export { ManualDialogHost, openManualDialog, type ManualRequest } from "./ManualDialog";
export { MissingChaptersCard } from "./MissingChaptersCard";
export { CompareDialog, type CheckedSource } from "./CompareDialog";
export { SourcesPanel } from "./SourcesPanel";
export { openSourcePage, sourceIcon, sourcePageUrl } from "./open";
export { discoverMatch, forgetDiscoverMatches, runDownload as runDiscoverDownload } from "./discoverDownloads";
import "./testHooks";
export {
  autoDownloadPass,
  checkNewChapters,
  checkOneSeries,
  newChapterPlan,
  newChapters,
  startNewChapterWatch,
  useNewChapters,
  type NewChapterItem,
} from "./newChapters";
export { downloadControls, startPhoneDownloads } from "./phoneRequests";
