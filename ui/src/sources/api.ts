// The Suwayomi commands as the screens call them: the stored connection
// (or the one given), the server gate, the progress events of the long
// ones, and the failure values the screens rely on. Outside the program
// each answers at once with its empty shape.
import type {
  DownloadArgs,
  DownloadResult,
  InstallResult,
  ManagedStatus,
  MangaMeta,
  PingResult,
  RedownloadNames,
  SearchManga,
  SetupProgress,
  SourceInfo,
  SuwaProgress,
  SuwayomiChapter,
  SuwayomiConnArgs,
  UpdateInfo,
} from "../model/suwayomi";
import { errorText, hasBackend, invoke, listen, plugin, type Unlisten } from "../platform";
import { clearAsleep, gated, gate } from "./gate";
import { loadConn, type SuwayomiConn } from "./settings";

export type { ManagedStatus, PingResult, SetupProgress, SourceInfo, UpdateInfo };

const DESKTOP_ONLY = "Desktop app only";
const NOT_MANAGED: ManagedStatus = { installed: false, running: false };
const NO_UPDATE: UpdateInfo = { current: null, latest: null, update_available: false };

const argsOf = (c: SuwayomiConn): SuwayomiConnArgs => ({ baseUrl: c.url, username: c.username, password: c.password });

// A gated call with the connection given or stored.
async function withConn<T>(conn: SuwayomiConn | undefined, fn: (a: SuwayomiConnArgs) => Promise<T>, wake = true, quiet = false): Promise<T> {
  const c = conn ?? (await loadConn());
  return gated(c.url, () => fn(argsOf(c)), wake, quiet);
}

// Runs `fn` while subscribed to `events`; the subscriptions end when it settles.
async function subscribed<T>(events: [string, (p: unknown) => void][], fn: () => Promise<T>): Promise<T> {
  const offs: Unlisten[] = [];
  try {
    for (const [name, h] of events) offs.push(await listen(name, h));
    return await fn();
  } finally {
    for (const off of offs) off();
  }
}

export async function ping(conn?: SuwayomiConn, wake = true, quiet = false): Promise<PingResult> {
  if (!hasBackend()) return { connected: false, version: null, sources: 0, message: DESKTOP_ONLY };
  try {
    return await withConn(conn, (a) => invoke("suwayomi_ping", a), wake, quiet);
  } catch (e) {
    return { connected: false, version: null, sources: 0, message: errorText(e) };
  }
}

export async function listSources(conn?: SuwayomiConn, quiet = false): Promise<SourceInfo[]> {
  if (!hasBackend()) return [];
  return withConn(conn, (a) => invoke("suwayomi_sources", a), true, quiet);
}

export async function iconData(path: string, conn?: SuwayomiConn, quiet = false): Promise<string> {
  if (!hasBackend()) return "";
  try {
    return await withConn(conn, (a) => invoke("suwayomi_icon_data", { ...a, path }), false, quiet);
  } catch {
    return "";
  }
}

// A server-relative image, fetched by the program (which sends the
// credentials to the server's own origin only), as a Blob of its type.
export async function serverImage(path: string, conn?: SuwayomiConn): Promise<Blob | null> {
  if (!hasBackend() || !path) return null;
  try {
    const raw = await withConn(conn, (a) => invoke("suwayomi_image", { ...a, path }), false);
    const bytes = new Uint8Array(raw);
    const nl = bytes.indexOf(10);
    if (nl < 0) return null;
    const type = new TextDecoder().decode(bytes.subarray(0, nl));
    return new Blob([bytes.subarray(nl + 1)], { type });
  } catch {
    return null;
  }
}

export async function installSource(pkgName: string | null = null, conn?: SuwayomiConn): Promise<InstallResult> {
  if (!hasBackend()) return { installed: false, pkg_name: pkgName ?? "", name: "" };
  return withConn(conn, (a) => invoke("suwayomi_install_source", { ...a, pkgName }));
}

export async function search(sourceId: string | number, query: string, conn?: SuwayomiConn): Promise<SearchManga[]> {
  if (!hasBackend()) return [];
  return withConn(conn, (a) => invoke("suwayomi_search", { ...a, sourceId: String(sourceId), query }));
}

export async function searchAuthor(sourceId: string | number, author: string, conn?: SuwayomiConn): Promise<SearchManga[]> {
  if (!hasBackend()) return [];
  return withConn(conn, (a) => invoke("suwayomi_search_author", { ...a, sourceId: String(sourceId), author }));
}

export async function chapters(mangaId: number, online = true, conn?: SuwayomiConn): Promise<SuwayomiChapter[]> {
  if (!hasBackend()) return [];
  return withConn(conn, (a) => invoke("suwayomi_chapter_pages", { ...a, mangaId: Number(mangaId), online }));
}

export async function seriesDetails(mangaId: number, online = true, conn?: SuwayomiConn): Promise<MangaMeta | null> {
  if (!hasBackend()) return null;
  return withConn(conn, (a) => invoke("suwayomi_manga_meta", { ...a, mangaId: Number(mangaId), online }));
}

export type DownloadRequest = Omit<DownloadArgs, keyof SuwayomiConnArgs>;
export type DownloadProgress = SuwaProgress | { phase: "covers"; covers: [number, string][] };

export async function downloadSeries(req: DownloadRequest, onProgress: (p: DownloadProgress) => void, conn?: SuwayomiConn): Promise<DownloadResult | null> {
  if (!hasBackend()) return null;
  return subscribed(
    [
      ["suwayomi:progress", (p) => onProgress(p as SuwaProgress)],
      ["suwayomi:covers", (p) => onProgress({ phase: "covers", covers: (p as { covers?: [number, string][] } | null)?.covers ?? [] })],
    ],
    () => withConn(conn, (a) => invoke("suwayomi_download_series", { ...a, ...req })),
  );
}

export async function cancelDownload(): Promise<void> {
  if (!hasBackend()) return;
  await invoke("suwayomi_cancel_download").catch(() => {});
}

export interface RedownloadQuery {
  libraryRoot: string | null;
  seriesName: string;
  chapters: number[];
  volumes: number[];
  format?: string;
  nameTemplate?: string | null;
  volumesInRoot?: boolean;
}

export async function redownloadNames(q: RedownloadQuery): Promise<RedownloadNames | null> {
  if (!hasBackend() || !q.libraryRoot) return null;
  try {
    return await invoke("redownload_names", {
      libraryRoot: q.libraryRoot,
      seriesName: q.seriesName,
      chapters: q.chapters.map(Number),
      volumes: q.volumes.map(Number),
      format: q.format || "cbz",
      nameTemplate: q.nameTemplate ?? null,
      volumesInRoot: !!q.volumesInRoot,
    });
  } catch {
    return null;
  }
}

export async function managedStatus(): Promise<ManagedStatus> {
  if (!hasBackend()) return NOT_MANAGED;
  try {
    return await invoke("suwayomi_managed_status");
  } catch {
    return NOT_MANAGED;
  }
}

const setupEvents = (onProgress?: (p: SetupProgress) => void): [string, (p: unknown) => void][] =>
  onProgress ? [["suwayomi:setup", (p) => onProgress(p as SetupProgress)]] : [];

export async function installAndStart(onProgress?: (p: SetupProgress) => void): Promise<ManagedStatus> {
  if (!hasBackend()) throw new Error(DESKTOP_ONLY);
  const s = await subscribed(setupEvents(onProgress), () => invoke("suwayomi_install_and_start"));
  gate.asleep = false;
  return s;
}

export async function updateServer(onProgress?: (p: SetupProgress) => void): Promise<ManagedStatus> {
  if (!hasBackend()) throw new Error(DESKTOP_ONLY);
  return subscribed(setupEvents(onProgress), () => invoke("suwayomi_update"));
}

export async function checkUpdate(): Promise<UpdateInfo> {
  if (!hasBackend()) return NO_UPDATE;
  try {
    return await invoke("suwayomi_check_update");
  } catch {
    return NO_UPDATE;
  }
}

export async function stopManaged(): Promise<void> {
  clearAsleep();
  if (!hasBackend()) return;
  await invoke("suwayomi_managed_stop").catch(() => {});
}

export async function startIfInstalled(): Promise<void> {
  clearAsleep();
  if (!hasBackend()) return;
  try {
    const s = await invoke("suwayomi_managed_status");
    if (s.installed && !s.running) await invoke("suwayomi_install_and_start");
  } catch {
    // tried; the next call wakes it or fails on its own
  }
}

export async function uninstallServer(): Promise<ManagedStatus> {
  clearAsleep();
  if (!hasBackend()) throw new Error(DESKTOP_ONLY);
  return invoke("suwayomi_uninstall");
}

// An outside page in the system browser; a new window when that fails.
export function openUrl(url: string): void {
  if (!url) return;
  if (!hasBackend()) {
    window.open(url, "_blank", "noopener");
    return;
  }
  void plugin("opener", "open_url", { url }).catch(() => window.open(url, "_blank", "noopener"));
}

export const LINKS = {
  release: "https://github.com/Suwayomi/Suwayomi-Server/releases/latest",
  website: "https://suwayomi.org",
  source: "https://github.com/Suwayomi/Suwayomi-Server",
  guide: "https://mihon.app/docs/guides/getting-started#adding-sources",
  discord: "https://discord.gg/varnel",
};
