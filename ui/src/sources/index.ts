export { lookUpVolumeCovers, resolveVolumeCovers, type VolumeCover } from "./covers";
export { downloadQueue, startDownloads, useDownloadItems, useNextStartAt, usePendingDownloads, type DownloadsShell } from "./downloads";
export type { DownloadItem, DownloadRequest } from "./records";
export { MissingVolumesCard } from "./MissingVolumesCard";
export { downloadNextVolume, downloadPartialMany, downloadPartialVolumes, haveOf, lendRequestShell, nextPlanVolume, requestDownload, volumeState, type PartialEntry } from "./requests";
export { NextVolumeCard } from "./NextVolumeCard";
