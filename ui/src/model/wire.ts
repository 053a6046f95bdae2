// Records exactly as the backend sends them (snake_case, one spelling). The
// command results in platform/results.ts are written in these terms; the
// interface's own records (SeriesRecord …) are built from them in one place.

export interface ScannedSeries {
  id: string;
  title: string;
  path: string;
  chapters?: number;
  vols?: number;
  volume_archives?: boolean;
  volumes_estimated?: boolean;
  organized_formats?: string[];
  chapters_pending?: boolean;
  mtime?: number;
  entries?: number;
}

export interface SeriesStat {
  path: string;
  mtime: number;
  entries: number;
}

export interface RootInfo {
  path: string;
  network: boolean;
  online: boolean;
  fs: string;
}

export interface PortCheck {
  port: number;
  open: boolean;
}

export interface ReaderPage {
  chapter_index: number;
  chapter_label: string;
  page_index: number;
  total_pages: number;
  total_chapters: number;
  src: string;
}

export interface ReaderChapter {
  index: number;
  label: string;
  page_count: number;
}

export interface SeriesVolume {
  n: number;
  chapters: { num: number; index: number }[];
  bytes: number;
}

export interface ThumbCacheStats {
  limit_mb: number;
  used_mb: number;
}

export interface OpenFileTarget {
  series_path: string;
  chapter_index: number;
}

export interface ProcRow {
  pid: number;
  kind: string;
  name: string;
  memory: number;
  cpu: number;
  counted: boolean;
}

export interface SysStats {
  app_memory: number;
  app_cpu: number;
  app_processes: number;
  sys_memory_used: number;
  sys_memory_total: number;
  sys_cpu: number;
  cpu_count: number;
  processes: ProcRow[];
}

// The catalog server, its relay agent and its password (opds_*).
export interface OpdsStatus {
  running: boolean;
  port: number;
  auth: boolean;
  urls: string[];
}
export interface TunnelStatus {
  running: boolean;
  connected: boolean;
}
export interface ClientInfo {
  ip: string;
  name: string;
  last_seen: number;
  requests: number;
  downloads: number;
  last_activity: string;
}
export interface KeptPassword {
  password: string;
  keyring: boolean;
}
