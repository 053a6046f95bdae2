export { lookUpVolumeCovers, resolveVolumeCovers, type VolumeCover } from "./covers";
export { downloadQueue, startDownloads, useDownloadItems, useNextStartAt, usePendingDownloads, type DownloadsShell } from "./downloads";
export type { DownloadItem, DownloadRequest } from "./records";
