export { lookUpVolumeCovers, resolveVolumeCovers, type VolumeCover } from "./covers";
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
