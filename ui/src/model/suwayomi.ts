// The Suwayomi commands' records as the backend sends them.
import type { PlanVolume, VolumeResult } from "./wire";

export interface PingResult {
  connected: boolean;
  version: string | null;
  sources: number;
  message: string | null;
}

export interface SourceInfo {
  id: string;
  name: string;
  lang: string;
  display_name: string;
  icon_url: string;
  base_url: string;
}

export interface InstallResult {
  installed: boolean;
  pkg_name: string;
  name: string;
}

export interface SearchManga {
  id: number;
  title: string;
  url: string;
  thumbnail_url: string;
  in_library: boolean;
}

export interface MangaMeta {
  title: string;
  author: string;
  artist: string;
  real_url: string;
}

// One entry of a series' chapter list on the server.
export interface SuwayomiChapter {
  number: number;
  page_count: number;
  name: string;
}

// A volume whose chapters miss pages: packed all the same (`file`), or not
// written when every page is missing (`file` "").
export interface IncompleteVolume {
  n: string;
  file: string;
  missing_pages: string[];
}

export interface DownloadResult {
  series_path: string;
  chapters_downloaded: number;
  volumes: VolumeResult[];
  cancelled: boolean;
  volume_covers: [number, string][];
  skipped_pages: string[];
  // Absent in results kept by earlier builds.
  incomplete_volumes?: IncompleteVolume[];
  bytes_downloaded: number;
  partial_paths: string[];
}

// "suwayomi:progress" and "suwayomi:page-skipped".
export interface SuwaProgress {
  phase: "download" | "organize" | "cover" | "done";
  done: number;
  total: number;
  label: string;
  bytes_per_sec: number;
}

// "suwayomi:covers".
export interface CoversPayload {
  covers: [number, string][];
}

export interface RedownloadNames {
  chapters: string[];
  volumes: string[];
}

export type SuwayomiConnArgs = {
  baseUrl: string;
  username: string;
  password: string;
};

export type DownloadArgs = SuwayomiConnArgs & {
  mangaId: number;
  libraryRoot: string;
  seriesName: string;
  plan: PlanVolume[];
  format: string;
  nameTemplate?: string | null;
  deleteLoose: boolean;
  raw: boolean;
  chaptersFolder: boolean;
  volumesInRoot: boolean;
  force?: boolean | null;
};

// The managed server's state.
export interface ManagedStatus {
  installed: boolean;
  running: boolean;
  // Where the managed server listens ("127.0.0.1:4567": this computer only).
  address?: string;
}

// "suwayomi:setup": one step of an install or update.
export interface SetupProgress {
  phase: string;
  done: number;
  total: number;
  label: string;
}

export interface UpdateInfo {
  current: string | null;
  latest: string | null;
  update_available: boolean;
}

// Requests from other screens to the Suwayomi card: prompt the install, or
// focus the sources.
export type PluginsRequest = "install" | "sources";
let pending: PluginsRequest | null = null;
const requestListeners = new Set<(r: PluginsRequest) => void>();

export function requestSuwayomi(r: PluginsRequest): void {
  pending = r;
  for (const fn of [...requestListeners]) fn(r);
}

export function takeSuwayomiRequest(): PluginsRequest | null {
  const r = pending;
  pending = null;
  return r;
}

export function onSuwayomiRequest(fn: (r: PluginsRequest) => void): () => void {
  requestListeners.add(fn);
  return () => requestListeners.delete(fn);
}
