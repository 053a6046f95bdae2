// What each command resolves with, and the value types of its arguments:
// written once here, checked against the generated names and keys in
// ./commands.ts. A command without a `CommandResults` row resolves with
// `unknown`; one without a `CommandArgs` row takes its keys as optional
// `unknown` values. Add a row when a feature starts calling a command.
import type {
  OpenFileTarget,
  PortCheck,
  ReaderChapter,
  ReaderPage,
  RootInfo,
  ScannedSeries,
  SeriesStat,
  SeriesVolume,
  SysStats,
  ThumbCacheStats,
  OpdsStatus,
  TunnelStatus,
  ClientInfo,
  KeptPassword,
} from "../model/wire";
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
  chapter_numbers: (number | null)[];
  reader_page: ReaderPage;
  reader_chapters: ReaderChapter[];
  chapter_page_landscape: boolean[];
  series_volumes: SeriesVolume[] | null;
  library_bytes: number;
  delete_series: string[];
  watch_library: null;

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
}

export interface CommandArgs {
  open_folder: { path: string };
  set_close_to_tray: { enabled: boolean };
  open_file_target: { file: string; seriesPath?: string | null };
  set_keep_awake: { on: boolean };
  net_mount: { url: string; user?: string | null };
  net_check_ports: { host: string; ports: number[] };
  library_root_info: { roots: string[] };

  list_subfolders: { path: string };
  scan_library_stat: { root: string; only?: string[] | null };
  scan_series: { path: string };
  scan_series_paths: { root: string; paths: string[] };
  scan_series_paths_shallow: { root: string; paths: string[] };
  series_thumb_urls: { paths: string[] };
  chapter_thumb_urls: { path: string; indices: number[] };
  set_thumb_cache_limit: { mb: number };
  prime_series_covers: { paths: string[] };
  chapter_numbers: { path: string };
  reader_page: { path: string; chapterIndex: number; pageIndex: number };
  reader_chapters: { path: string };
  chapter_page_landscape: { path: string; chapterIndex: number };
  series_volumes: { path: string };
  library_bytes: { root: string };
  delete_series: { libraryRoots: string[]; paths: string[] };
  watch_library: { roots: string[] };

  opds_start: { roots: string[]; port: number; username: string; password: string; bind: "local" | "lan" };
  opds_qr: { url: string };
  opds_tunnel_start: { token: string; relayUrl: string; localPort: number; username?: string | null; password?: string | null };
  opds_password_set: { password: string };
}

// Rows above that name no command, or argument keys a command does not
// take, fail to compile here.
type Unknown<T, Allowed> = Exclude<keyof T, Allowed>;
type Checked<T> = { [N in keyof T]: N extends CommandName ? Unknown<T[N], CommandKey<N>> : N };
type NoStrays<T> = [T[keyof T]] extends [never] ? true : T[keyof T];
type Holds<T extends true> = T;
export type ResultRowsChecked = Holds<NoStrays<{ [N in keyof CommandResults]: N extends CommandName ? never : N }>>;
export type ArgRowsChecked = Holds<NoStrays<Checked<CommandArgs>>>;
