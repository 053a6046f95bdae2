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

// What the backend says of Discord presence.
export interface PresenceStatus {
  configured: boolean;
  connected: boolean;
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

// Organize: a volume plan entry, one written volume, a series that can be
// organized, and how complete a planned volume is.
export interface PlanVolume {
  n: number;
  chapters: number[];
}

export interface VolumeResult {
  n: string;
  range: string;
  chapters: number;
  file: string;
  skipped_pages?: string[];
  damaged_chapters?: string[];
}

// A run killed part-way, as the next start found it: its part files were
// removed, and the volumes it finished are still on disk.
export interface RecoveredRun {
  tool: string;
  series: string;
  files: string[];
  removedParts: string[];
}

export interface OrganizeCandidate {
  title: string;
  path: string;
  chapters: number;
  organized: boolean;
}

export interface VolCompleteness {
  n: number;
  expected: number;
  present: number;
  missing: (number | null)[];
}

// Sent by a run that failed after writing some volumes, just before it fails.
export interface OrganizePartial {
  error: string;
  volumes: VolumeResult[];
}

export interface CoverBakeResult {
  added: number;
  total: number;
}

// The built-in translator and the saved translations.
export interface OfflineStatus {
  status: string; // "installed", "download" or "unsupported"
  bytes: number;
  stored: number;
}

export interface InstallProgress {
  phase: string; // "download", "verify", "done"
  done: number;
  total: number;
}

export interface LanguageEntry {
  id: string;
  status: string;
}

export interface SavedPage {
  page: number;
  source: string;
  target: string;
  engine: string;
  texts: string[];
  out: string[];
  edited: number[];
  machine: string[];
  at: number;
}

export interface ChapterPages {
  chapter: string;
  pages: SavedPage[];
}

export interface SavedSeries {
  series: string;
  title: string;
  pages: number;
  chapters: number;
  bytes: number;
  last: number;
  targets: string[];
}

export interface SavedTotal {
  pages: number;
  chapters: number;
  bytes: number;
}

// The duplicate finder's records.
export interface DuplicatePage {
  chapter_index: number;
  chapter_label: string;
  chapter_path: string;
  entry: string;
  name: string;
  thumb: string;
  in_archive: boolean;
  deletable: boolean;
}

export interface DuplicateGroup {
  id: number;
  kind: "exact" | "similar";
  chapters: number;
  pages: DuplicatePage[];
}

export interface DuplicateReport {
  groups: DuplicateGroup[];
  scanned_pages: number;
  chapters: number;
  cancelled: boolean;
  damaged?: string[];
}

export interface DeleteDuplicatesResult {
  deleted: number;
  repacked_archives: number;
  skipped: number;
  warnings: string[];
  // The page editor's backup of the deleted pages; empty when nothing changed.
  undoId?: string;
}

// A type, not an interface, so it also passes as a plain argument record.
export type PageSelection = {
  chapterPath: string;
  entry: string;
  inArchive: boolean;
};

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

export type VolumeOptimizeStat = {
  name: string;
  input_bytes: number;
  output_bytes: number;
  skipped: boolean;
};

export type OptimizeResult = {
  output_dir: string;
  files: number;
  images: number;
  skipped: number;
  failed: number;
  cancelled: boolean;
  input_bytes: number;
  output_bytes: number;
  volumes: VolumeOptimizeStat[];
  damaged?: string[];
};

export type OptimizeUnit = {
  key: string;
  label: string;
  kind: "archive" | "folder";
  files: number;
  bytes: number;
  optimized: boolean;
};

export type OptimizeTarget = { dir: string; volumes: number };

export type PreviewSample = {
  name: string;
  input_bytes: number;
  output_bytes: number;
  input_data_url: string;
  output_data_url: string;
  reencoded: boolean;
};

export type OptimizePreview = { samples: PreviewSample[]; input_bytes: number; output_bytes: number };

export type ImageDimensionStat = { width: number; height: number; files: number };

export type ImageAnalysis = {
  files: number;
  total_bytes: number;
  average_bytes: number;
  dimensions: ImageDimensionStat[];
};

// The phone's records on the catalog server (opds_set_* and opds_take_*).
export type RemoteTaskReq = {
  id: string;
  kind: string;
  series: string;
  title: string;
  params: unknown;
  at: number;
};
export type TaskStatus = {
  id: string;
  kind: string;
  title: string;
  status: string;
  progress: number;
  message: string;
  result: unknown;
  run_at: number;
};
export type DownloadControl = {
  id: string;
  vol: number | null;
  chapters: number[] | null;
  action: string;
};
export type ActivityRecord = {
  kind: string;
  title: string;
  detail: string;
  at: number;
};

// Page translation: one bubble as the reader draws it, in page units.
export type Rect4 = [number, number, number, number];

export type BubbleShape = {
  bbox: Rect4;
  mask: string;
  fit: Rect4;
  fits: Rect4[];
  room: [number, number, number][];
  interior: Rect4;
};

export type TranslatedBubble = {
  text: string;
  original: string;
  x: number;
  y: number;
  w: number;
  h: number;
  shape: BubbleShape | null;
  dark: boolean;
  tone: number;
  line_h: number;
  ink: [number, number, number];
  paper: [number, number, number];
  slant: number;
  weight: number;
  caps: boolean;
  ink_h: number;
  pitch: number;
  free: Rect4 | null;
};

export type GlossaryTerm = { from: string; to: string };

// One recognised speech bubble: its text and box as fractions of the page.
export type Bubble = { text: string; x: number; y: number; w: number; h: number };

// The word tutor's answer to a picked expression.
export type LearnExample = { text: string; translation: string };
export type LearnLookup = {
  translation: string;
  lemma: string;
  reading: string;
  part_of_speech: string;
  definition: string;
  sentence_translation: string;
  examples: LearnExample[];
  notes: string;
  engine: string;
};

// A series' translation notes as the local model keeps them.
export type SeriesContext = {
  summary: string;
  characters: { name: string; gender: string; notes: string }[];
  notes: string;
  memory: { chapter: number; page: number; lines: [string, string][] }[];
  learned: number[];
  suggestions: { from: string; to: string; note: string }[];
  resolved: string[];
};

export type HistoryStats = { pages: number; chapters: number; bytes: number };

// Device share records, as the share commands and events carry them.
export type ShareDevice = {
  id: string;
  name: string;
  platform: string;
  version?: string;
  tls?: number;
  fp?: string;
};
export type SharePeer = {
  id: string;
  name: string;
  platform: string;
  version?: string;
  addr?: string | null;
  secure: boolean;
  pull: boolean;
};
export type ShareOfferItem = { series: string; kind: string; name: string; size: number };
export type ShareSendItem = ShareOfferItem & { path: string; label: string };
export type ShareIncoming = {
  id: string;
  from: ShareDevice;
  items: ShareOfferItem[];
  status: string;
  received: number[];
  skipped: number[];
  bytes: number;
  total: number;
  created: number;
  folders: string[];
  peer_fp?: string;
};
export type ShareTransfer = {
  id: string;
  peer: string;
  peer_name: string;
  peer_platform: string;
  items: ShareOfferItem[];
  status: string;
  bytes: number;
  total: number;
  current: string;
  done: number;
  count: number;
  error: string;
  created: number;
};
export type ShareStatus = {
  running: boolean;
  id?: string;
  name?: string;
  platform?: string;
  port?: number;
  tls_port?: number;
  fingerprint?: string;
  discovery?: boolean;
  urls?: string[];
};
export type ShareReceived = { id?: string; from?: Partial<ShareDevice>; count?: number; series?: string[] };

// The built-in speech engine's state.
// `reason` says why the built-in voices are not offered (`supported` false).
export type KokoroStatus = { installed: boolean; voices: string[]; bytes: number; supported: boolean; reason?: string };
