// What the downloads need of the Suwayomi layer, in its least form until
// that layer lands: the wrappers the queue and the requests call, with the
// stored connection. Replaced by the layer's own wrappers.
import type { CoversPayload, DownloadResult, PingResult, SearchManga, SourceInfo, SuwaProgress } from "../model/suwayomi";
import { readRaw } from "../model/settings";
import { errorText } from "../platform/errors";
import { hasBackend, invoke, listen, type Unlisten } from "../platform";
import { normalizeTitle } from "../model/views";
import type { CatalogSeries, ProgressRecord } from "./records";
import type { RunArgs } from "./queue";

export interface SuwayomiCalls {
  ping(): Promise<PingResult>;
  sources(): Promise<SourceInfo[]>;
  search(sourceId: string, query: string): Promise<SearchManga[]>;
  download(args: RunArgs, onProgress: (p: ProgressRecord) => void): Promise<DownloadResult | null>;
  cancelDownload(): Promise<void>;
}

function conn() {
  return {
    baseUrl: readRaw("varnel.suwayomi.url")?.trim() || "http://127.0.0.1:4567",
    username: readRaw("varnel.suwayomi.user") ?? "",
    password: "",
  };
}

export const suwayomi: SuwayomiCalls = {
  async ping() {
    if (!hasBackend()) return { connected: false, version: null, sources: 0, message: "Desktop app only" };
    try {
      return await invoke("suwayomi_ping", conn());
    } catch (e) {
      return { connected: false, version: null, sources: 0, message: errorText(e) };
    }
  },
  async sources() {
    return hasBackend() ? await invoke("suwayomi_sources", conn()) : [];
  },
  async search(sourceId, query) {
    return hasBackend() ? await invoke("suwayomi_search", { ...conn(), sourceId: String(sourceId), query }) : [];
  },
  async download(args, onProgress) {
    if (!hasBackend()) return null;
    const offs: Unlisten[] = [];
    try {
      offs.push(await listen<SuwaProgress>("suwayomi:progress", (p) => onProgress(p)));
      offs.push(await listen<CoversPayload>("suwayomi:covers", (p) => onProgress({ phase: "covers", covers: p?.covers ?? [] })));
      return await invoke("suwayomi_download_series", { ...conn(), ...args });
    } finally {
      for (const off of offs) off();
    }
  },
  async cancelDownload() {
    if (hasBackend()) await invoke("suwayomi_cancel_download").catch(() => {});
  },
};

function preferredSources(): string[] {
  try {
    const v = JSON.parse(readRaw("varnel.downloads.preferredSources") ?? "[]") as unknown;
    return Array.isArray(v) ? v.map(String) : [];
  } catch {
    return [];
  }
}

// The series on the user's sources, in their preferred order: the first
// search row whose normalized title equals the series'. The matcher
// replaces this.
export async function findSeries(series: CatalogSeries): Promise<{ id: number; title: string } | null> {
  const title = series.title ?? "";
  const want = normalizeTitle(title);
  if (!want) return null;
  const pref = preferredSources();
  const rank = (s: SourceInfo) => {
    const i = pref.findIndex((p) => p === String(s.id) || p === s.name);
    return i < 0 ? pref.length : i;
  };
  const list = [...(await suwayomi.sources())].sort((a, b) => rank(a) - rank(b));
  for (const s of list) {
    const rows = await suwayomi.search(String(s.id), title).catch(() => [] as SearchManga[]);
    const hit = rows.find((r) => normalizeTitle(r.title) === want);
    if (hit) return { id: hit.id, title: hit.title };
  }
  return null;
}
