// What each command resolves with, and the value types of its arguments:
// written once here, checked against the generated names and keys in
// ./commands.ts. A command without a `CommandResults` row resolves with
// `unknown`; one without a `CommandArgs` row takes its keys as optional
// `unknown` values. Add a row when a feature starts calling a command.
import type { MusicTrack, YouTubeHit, YouTubeInfo } from "../model/music";
import type { KokoroStatus } from "../model/wire";
import type {
  ChapterPages,
  ShareIncoming,
  SharePeer,
  ShareSendItem,
  ShareStatus,
  ShareTransfer,
  CoverBakeResult,
  DeleteDuplicatesResult,
  DuplicateReport,
  LanguageEntry,
  OfflineStatus,
  OpenFileTarget,
  OrganizeCandidate,
  PageSelection,
  PlanVolume,
  PortCheck,
  ReaderChapter,
  ReaderPage,
  RootInfo,
  SavedPage,
  SavedSeries,
  SavedTotal,
  ScannedSeries,
  SeriesStat,
  SeriesVolume,
  SysStats,
  ThumbCacheStats,
  VolCompleteness,
  VolumeResult,
  ClientInfo,
  KeptPassword,
  OpdsStatus,
  TunnelStatus,
  ActivityRecord,
  DownloadControl,
  RemoteTaskReq,
  TaskStatus,
  GlossaryTerm,
  HistoryStats,
  SeriesContext,
  TranslatedBubble,
  Bubble,
  LearnLookup,
  ImageAnalysis,
  OptimizePreview,
  OptimizeResult,
  OptimizeTarget,
  OptimizeUnit,
  PresenceStatus,
  RecoveredRun,
} from "../model/wire";
import type {
  DownloadArgs,
  DownloadResult,
  InstallResult,
  ManagedStatus,
  MangaMeta,
  PingResult,
  RedownloadNames,
  SearchManga,
  SourceInfo,
  SuwayomiChapter,
  SuwayomiConnArgs,
  UpdateInfo,
} from "../model/suwayomi";
import type { CommandKey, CommandName } from "./commands";

export interface CommandResults {
  restart_app: null;
  open_folder: null;
  cpu_count: number;
  set_close_to_tray: null;
  open_file_target: OpenFileTarget;
  take_open_files: string[];
  set_keep_awake: null;
  sys_stats: SysStats;
  net_mount: string;
  net_check_ports: PortCheck[];
  library_root_info: RootInfo[];
  credential_get: { value: string | null; keyring: boolean };
  credential_set: { keyring: boolean };
  credential_delete: { keyring: boolean };

  library_scan_begin: null;
  library_scan_stop: null;
  list_subfolders: string[];
  scan_library_stat: SeriesStat[];
  scan_series: ScannedSeries | null;
  scan_series_paths: ScannedSeries[];
  scan_series_paths_shallow: ScannedSeries[];
  series_thumb_urls: string[];
  chapter_thumb_urls: string[];
  set_thumb_cache_limit: null;
  thumb_cache_stats: ThumbCacheStats;
  prime_series_covers: null;
  chapter_count: number;
  chapter_numbers: (number | null)[];
  reader_page: ReaderPage;
  reader_chapters: ReaderChapter[];
  chapter_page_landscape: boolean[];
  series_volumes: SeriesVolume[] | null;
  library_bytes: number;
  delete_series: string[];
  watch_library: null;
  take_library_changes: string[];

  organize_candidates: OrganizeCandidate[];
  organize_series: VolumeResult[];
  add_volume_covers: CoverBakeResult;
  organize_by_plan: VolumeResult[];
  plan_completeness: VolCompleteness[];
  undo_organize: number;
  recover_interrupted_runs: RecoveredRun[];
  translate_page: TranslatedBubble[];
  ocr_page: Bubble[];
  learn_lookup: LearnLookup;
  flow_rename_path: string;
  flow_move_path: string;
  flow_copy_path: string;
  flow_free_space: number;
  flow_write_metadata: null;
  translation_status: string;
  translation_prepare: string;
  translation_languages: LanguageEntry[];
  open_translation_settings: null;
  llm_models: string[];
  translation_context: SeriesContext;
  save_translation_context: null;
  clear_translation_context: null;
  learn_translation_context: number;
  resolve_translation_suggestion: null;
  translation_history_stats: HistoryStats;
  translation_history_total: SavedTotal;
  clear_all_translation_history: null;
  translation_history_list: SavedSeries[];
  translation_history_detail: ChapterPages[];
  clear_translation_history: null;
  edit_saved_translation: SavedPage;
  offline_mt_status: OfflineStatus;
  offline_mt_languages: LanguageEntry[];
  offline_mt_install: OfflineStatus;
  offline_mt_remove: null;
  optimize_images: OptimizeResult;
  optimize_units: OptimizeUnit[];
  cancel_optimize: null;
  undo_optimize: null;
  analyze_images: ImageAnalysis;
  optimize_target: OptimizeTarget;
  preview_optimization: OptimizePreview;
  cancel_dedup: null;
  scan_series_duplicates: DuplicateReport;
  delete_duplicate_pages: DeleteDuplicatesResult;
  dedup_page_image: string;
  opds_start: OpdsStatus;
  opds_stop: OpdsStatus;
  opds_status: OpdsStatus;
  opds_clients: ClientInfo[];
  opds_qr: string;
  opds_tunnel_start: TunnelStatus;
  opds_tunnel_stop: TunnelStatus;
  opds_tunnel_status: TunnelStatus;
  opds_password_get: KeptPassword;
  opds_password_set: { keyring: boolean };
  loose_chapter_series: string[];
  opds_set_reader_state: null;
  opds_set_tools: null;
  opds_set_library_meta: null;
  opds_set_tasks: null;
  opds_set_activity: null;
  opds_take_tasks: RemoteTaskReq[];
  opds_take_controls: DownloadControl[];
  resolve_volume_covers: [number, string][];
  suwayomi_ping: PingResult;
  suwayomi_sources: SourceInfo[];
  suwayomi_icon_data: string;
  // the media type, "\n", then the image's bytes
  suwayomi_image: ArrayBuffer;
  suwayomi_install_source: InstallResult;
  suwayomi_search: SearchManga[];
  suwayomi_search_author: SearchManga[];
  suwayomi_manga_meta: MangaMeta;
  suwayomi_chapter_pages: SuwayomiChapter[];
  suwayomi_cancel_download: null;
  suwayomi_download_series: DownloadResult;
  redownload_names: RedownloadNames;
  suwayomi_managed_status: ManagedStatus;
  suwayomi_install_and_start: ManagedStatus;
  suwayomi_update: ManagedStatus;
  suwayomi_uninstall: ManagedStatus;
  suwayomi_check_update: UpdateInfo;
  suwayomi_managed_stop: null;
  suwayomi_idle_stop: boolean;
  share_start: ShareStatus;
  share_stop: ShareStatus;
  share_status: ShareStatus;
  share_set_roots: null;
  share_peers: SharePeer[];
  share_incoming: ShareIncoming[];
  share_transfers: ShareTransfer[];
  share_respond: ShareIncoming;
  share_series_items: ShareSendItem[];
  share_send: string;
  share_cancel: null;
  share_forget_device: boolean;
  discord_presence_status: PresenceStatus;
  discord_presence_set: null;
  music_scan: MusicTrack[];
  music_set_roots: null;
  opds_set_music_state: null;
  youtube_search: YouTubeHit[];
  youtube_oembed: YouTubeInfo;
  youtube_embed_url: string;
  tts_voices: string[];
  tts_speak: ArrayBuffer;
  kokoro_speak: ArrayBuffer;
  kokoro_status: KokoroStatus;
  kokoro_install: KokoroStatus;
  kokoro_remove: KokoroStatus;
}

export interface CommandArgs {
  open_folder: { path: string };
  set_close_to_tray: { enabled: boolean };
  open_file_target: { file: string; seriesPath?: string | null };
  set_keep_awake: { on: boolean };
  net_mount: { url: string; user?: string | null };
  net_check_ports: { host: string; ports: number[] };
  library_root_info: { roots: string[] };
  credential_get: { name: string };
  credential_set: { name: string; value: string };
  credential_delete: { name: string };

  list_subfolders: { path: string };
  scan_library_stat: { root: string; only?: string[] | null };
  scan_series: { path: string };
  scan_series_paths: { root: string; paths: string[] };
  scan_series_paths_shallow: { root: string; paths: string[] };
  series_thumb_urls: { paths: string[] };
  chapter_thumb_urls: { path: string; indices: number[] };
  set_thumb_cache_limit: { mb: number };
  prime_series_covers: { paths: string[] };
  chapter_count: { path: string };
  chapter_numbers: { path: string };
  reader_page: { path: string; chapterIndex: number; pageIndex: number };
  reader_chapters: { path: string };
  chapter_page_landscape: { path: string; chapterIndex: number };
  series_volumes: { path: string };
  library_bytes: { root: string };
  delete_series: { libraryRoots: string[]; paths: string[] };
  watch_library: { roots: string[] };

  organize_candidates: { root: string };
  organize_series: { path: string; perVolume: number; format: string; nameTemplate?: string | null; threads?: number };
  add_volume_covers: { path: string; title: string; files?: string[] };
  organize_by_plan: { path: string; plan: PlanVolume[]; format: string; nameTemplate?: string | null };
  plan_completeness: { path: string; plan: PlanVolume[] };
  undo_organize: { path: string; files: string[] };
  translate_page: {
    path: string;
    chapterIndex: number;
    pageIndex: number;
    rtl: boolean;
    source: string;
    target: string;
    glossary: GlossaryTerm[];
    llm?: { url: string; model: string };
    offline?: boolean;
    sourceName?: string;
    targetName?: string;
    force?: boolean;
  };
  flow_rename_path: { path: string; newName: string };
  flow_move_path: { path: string; destDir: string };
  flow_copy_path: { path: string; destDir: string };
  flow_free_space: { path: string };
  flow_write_metadata: { seriesPath: string; jsonText: string };
  translation_status: { source: string; target: string };
  translation_prepare: { source: string; target: string };
  translation_languages: { source: string };
  llm_models: { url: string };
  ocr_page: { path: string; chapterIndex: number; pageIndex: number; rtl: boolean; lang: string };
  learn_lookup: {
    text: string;
    sentence: string;
    source: string;
    target: string;
    sourceName: string;
    targetName: string;
    llm: { url: string; model: string } | null;
    offline: boolean;
    brief: boolean;
  };
  translation_context: { series: string };
  save_translation_context: { series: string; summary: string; characters: SeriesContext["characters"]; notes: string };
  clear_translation_context: { series: string };
  learn_translation_context: { series: string; llm: { url: string; model: string }; glossary: GlossaryTerm[] };
  resolve_translation_suggestion: { series: string; from: string };
  translation_history_stats: { series: string };
  translation_history_detail: { series: string };
  clear_translation_history: { series: string };
  edit_saved_translation: {
    series: string;
    chapter: string;
    page: number;
    source: string;
    target: string;
    engine: string;
    index: number;
    text: string | null;
  };
  offline_mt_status: { source: string; target: string };
  offline_mt_languages: { source: string };
  offline_mt_install: { source: string; target: string };
  optimize_images: {
    path: string;
    format: string;
    maxWidth: number;
    maxHeight: number;
    quality: number;
    grayscale: boolean;
    threads: number;
    only: string[] | null;
  };
  optimize_units: { path: string };
  undo_optimize: { outputDir: string };
  analyze_images: { path: string };
  optimize_target: { path: string };
  preview_optimization: { path: string; format: string; maxWidth: number; maxHeight: number; quality: number; grayscale: boolean };
  scan_series_duplicates: { path: string; exact: boolean; similar: boolean; threshold: number; threads?: number | null };
  delete_duplicate_pages: { selections: PageSelection[] };
  dedup_page_image: PageSelection;
  opds_start: { roots: string[]; port: number; username: string; password: string; bind: "local" | "lan" };
  opds_qr: { url: string };
  opds_tunnel_start: { token: string; relayUrl: string; localPort: number; username?: string | null; password?: string | null };
  opds_password_set: { password: string };
  loose_chapter_series: { roots: string[] };
  opds_set_reader_state: { reader: unknown };
  opds_set_tools: { tools: unknown };
  opds_set_library_meta: { organizable: string[] };
  opds_set_tasks: { items: TaskStatus[] };
  opds_set_activity: { items: ActivityRecord[] };
  resolve_volume_covers: { seriesName: string; volCount: number; vols: number[] };
  suwayomi_ping: SuwayomiConnArgs;
  suwayomi_sources: SuwayomiConnArgs;
  suwayomi_icon_data: SuwayomiConnArgs & { path: string };
  suwayomi_image: SuwayomiConnArgs & { path: string };
  suwayomi_install_source: SuwayomiConnArgs & { pkgName?: string | null };
  suwayomi_search: SuwayomiConnArgs & { sourceId: string; query: string };
  suwayomi_search_author: SuwayomiConnArgs & { sourceId: string; author: string };
  suwayomi_manga_meta: SuwayomiConnArgs & { mangaId: number; online?: boolean | null };
  suwayomi_chapter_pages: SuwayomiConnArgs & { mangaId: number; online?: boolean | null };
  suwayomi_download_series: DownloadArgs;
  redownload_names: {
    libraryRoot: string;
    seriesName: string;
    chapters: number[];
    volumes: number[];
    format: string;
    nameTemplate?: string | null;
    volumesInRoot: boolean;
  };
  share_start: { name: string; roots: string[] };
  share_set_roots: { roots: string[] };
  share_respond: { id: string; accept: boolean };
  share_series_items: { path: string; title: string };
  share_send: { peerId: string; items: ShareSendItem[] };
  share_cancel: { id: string };
  share_forget_device: { id: string };
  discord_presence_set: { activity: unknown };
  music_scan: { roots: string[] };
  music_set_roots: { roots: string[] };
  opds_set_music_state: { music: unknown };
  youtube_search: { query: string };
  youtube_oembed: { url: string };
  tts_voices: { url: string };
  tts_speak: { url: string; model: string; voice: string; text: string; speed: number };
  kokoro_speak: { text: string; voice: string; speed: number };
}

// Rows above that name no command, or argument keys a command does not
// take, fail to compile here.
type Unknown<T, Allowed> = Exclude<keyof T, Allowed>;
type Checked<T> = { [N in keyof T]: N extends CommandName ? Unknown<T[N], CommandKey<N>> : N };
type NoStrays<T> = [T[keyof T]] extends [never] ? true : T[keyof T];
type Holds<T extends true> = T;
export type ResultRowsChecked = Holds<NoStrays<{ [N in keyof CommandResults]: N extends CommandName ? never : N }>>;
export type ArgRowsChecked = Holds<NoStrays<Checked<CommandArgs>>>;
