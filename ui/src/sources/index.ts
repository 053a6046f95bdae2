export { lookUpVolumeCovers, resolveVolumeCovers, type VolumeCover } from "./covers";
export { downloadQueue, startDownloads, useDownloadItems, useNextStartAt, usePendingDownloads, type DownloadsShell } from "./downloads";
export type { DownloadItem, DownloadRequest as QueueRequest } from "./records";
export { MissingVolumesCard } from "./MissingVolumesCard";
export { downloadNextVolume, downloadPartialMany, downloadPartialVolumes, haveOf, lendRequestShell, nextPlanVolume, requestDownload, volumeState, type PartialEntry } from "./requests";
export { NextVolumeCard } from "./NextVolumeCard";
export {
  cancelDownload,
  chapters,
  checkUpdate,
  downloadSeries,
  iconData,
  installAndStart,
  installSource,
  listSources,
  managedStatus,
  ping,
  redownloadNames,
  search,
  searchAuthor,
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
  serverImageUrl,
  serverSeriesUrl,
  sourceServer,
  sourceSeriesUrl,
  type LinkSource,
} from "./links";
export { idleMinutes, isManagedUrl, loadConn, MANAGED_URL, passwordInKeyring, saveConn, setIdleMinutes, storedUrl, type SuwayomiConn } from "./settings";
export { startSuwayomiService, type SuwayomiShell } from "./service";
