// The one download queue of the interface: entries stored across restarts,
// one run at a time, optional spacing between runs and automatic retry.
import type { DownloadResult } from "../model/suwayomi";
import { readRaw, writeRaw } from "../model/settings";
import { errorText } from "../platform/errors";
import { DownloadProgressStore } from "./progress";
import {
  chooseCover,
  incompleteVolumes,
  isUnfinished,
  plural,
  restoredList,
  runArgs,
  splitRequest,
  storedList,
  volsOf,
  type CatalogSeries,
  type DownloadItem,
  type DownloadRequest,
  type ProgressRecord,
  type SplitDeps,
} from "./records";
import { addUsage } from "./usage";

export const QUEUE_KEY = "varnel.downloads.queue";
export const RUNS_WITH_RETRY = 3;
export const RETRY_STEP_MS = 4000;
const SPACING_SLACK_MS = 40;
const RETRY_SLACK_MS = 60;

export type RunArgs = ReturnType<typeof runArgs>;
export type LogType = "queued" | "started" | "finished" | "failed" | "cancelled";

export interface QueueDeps extends SplitDeps {
  download(args: RunArgs, onProgress: (p: ProgressRecord) => void): Promise<DownloadResult | null>;
  cancel(): Promise<unknown> | void;
  volumeCovers(seriesName: string, volCount: number, vols: number[]): Promise<[number, string][]>;
  libraryBytes(path: string): Promise<number>;
  log(type: LogType, fields: Record<string, unknown>): void;
  notify(kind: "downloadDone" | "downloadFailed", title: string, body: string): void;
  logHistory(rec: { id: string; title: string; cover: string; volumes: number; chapters: number; at: number; raw: boolean }): Promise<unknown> | void;
  // The main view: rescan, forget the series' volume lists, toast.
  finished(entry: DownloadItem, result: DownloadResult): void;
  coverOrigin(): string;
}

export function spacingMs(): number {
  const v = Number(readRaw("varnel.downloads.spacingSec"));
  return Number.isFinite(v) && v > 0 ? Math.floor(v) * 1000 : 0;
}
const autoRetry = () => readRaw("varnel.downloads.autoRetry") === "1";

export function doneBody(volumes: number, coversMissing: number, skipped: number): string {
  let s = volumes > 0 ? `${plural(volumes, "volume", "volumes")} ready` : "Download complete";
  if (coversMissing > 0) s += ` · ${coversMissing} without a cover`;
  if (skipped > 0) s += ` · ${plural(skipped, "page", "pages")} unavailable on the source`;
  return s;
}

// Both lists without repeats, and without paths inside another listed one.
function joinedPaths(a: readonly string[], b: readonly string[]): string[] {
  const all = [...new Set([...a, ...b].filter(Boolean))];
  const inside = (p: string, dir: string) => {
    const d = dir.replace(/[/\\]+$/, "");
    return p.startsWith(`${d}/`) || p.startsWith(`${d}\\`);
  };
  return all.filter((p) => !all.some((d) => d !== p && inside(p, d)));
}

export class DownloadQueue {
  readonly progress = new DownloadProgressStore();
  private list: DownloadItem[];
  private subs = new Set<() => void>();
  private counter = 0;
  private running = false;
  private lastEnd: number | null = null;
  private pauseFor: string | null = null;
  private spacingTimer: ReturnType<typeof setTimeout> | null = null;
  private stored = "";
  private next = 0;

  constructor(private deps: QueueDeps) {
    this.list = restoredList(readRaw(QUEUE_KEY), deps.coverOrigin());
    this.stored = this.signature();
  }

  get items(): DownloadItem[] {
    return this.list;
  }
  get pending(): number {
    return this.list.filter((e) => e.status === "queued" || e.status === "active").length;
  }
  get nextStartAt(): number {
    return this.next;
  }
  subscribe = (fn: () => void): (() => void) => {
    this.subs.add(fn);
    return () => {
      this.subs.delete(fn);
    };
  };
  snapshot = (): DownloadItem[] => this.list;

  // Looks for work once the main view holds the queue.
  start(): void {
    this.look();
  }

  enqueue = (req: DownloadRequest): string => {
    const ids: string[] = [];
    for (const piece of splitRequest(req, this.deps)) {
      const series = piece.series ?? undefined;
      const e: DownloadItem = {
        id: `dl_${Date.now()}_${this.counter++}`,
        title: piece.title || piece.seriesTitle || series?.title || "Series",
        matchTitle: piece.matchTitle ?? "",
        cover: piece.cover ?? "",
        series,
        mangaId: piece.mangaId,
        libraryRoot: piece.libraryRoot,
        seriesName: piece.seriesName ?? null,
        format: piece.format || "cbz",
        nameTemplate: piece.nameTemplate ?? null,
        plan: Array.isArray(piece.plan) ? piece.plan : null,
        deleteLoose: !!piece.deleteLoose,
        chaptersFolder: !!piece.chaptersFolder,
        volumesInRoot: !!piece.volumesInRoot,
        vols: volsOf(piece.plan, series),
        status: "queued",
        progress: null,
        result: null,
        error: "",
        raw: !!piece.raw,
        chapterPull: !!piece.raw,
        force: !!piece.force,
        addedAt: Date.now(),
      };
      ids.push(e.id);
      this.list = [...this.list, e];
      this.deps.log("queued", { title: e.title, cover: e.cover });
      this.lookUpCover(e);
    }
    this.changed();
    return ids[0];
  };

  remove = (id: string): void => {
    const e = this.find(id);
    if (!e || e.status === "active") return;
    this.list = this.list.filter((x) => x.id !== id);
    this.progress.clear(id);
    this.changed();
  };

  clearFinished = (): void => {
    this.list = this.list.filter((e) => isUnfinished(e.status));
    this.changed();
  };

  cancelActive = (): void => {
    try {
      void Promise.resolve(this.deps.cancel()).catch(() => {});
    } catch {
      // the run ends by itself
    }
  };

  pause = (id: string): void => {
    const e = this.find(id);
    if (e?.status === "active") {
      this.pauseFor = id;
      this.cancelActive();
    } else if (e?.status === "queued") this.update(id, { status: "paused" });
  };

  resume = (id: string): void => {
    if (this.find(id)?.status === "paused") this.update(id, { status: "queued", error: "" });
  };

  retry = (id: string): void => {
    const e = this.find(id);
    const s = e?.status;
    if (s === "error" || s === "cancelled") this.update(id, { status: "queued", progress: null, error: "", attempts: 0, retryAt: 0 });
    else if (e && s === "done") {
      // Only the volumes that missed pages run again.
      const again = new Set(incompleteVolumes(e).map((v) => Number(v.n)));
      const plan = runArgs(e).plan.filter((v) => again.has(v.n));
      if (plan.length)
        this.update(id, { status: "queued", plan, vols: plan.length, progress: null, result: null, error: "", attempts: 0, retryAt: 0, skippedPages: [] });
    }
  };

  private find(id: string) {
    return this.list.find((e) => e.id === id);
  }

  private update(id: string, patch: Partial<DownloadItem>, persist = false) {
    this.list = this.list.map((e) => (e.id === id ? { ...e, ...patch } : e));
    this.changed(persist);
  }

  private signature() {
    return this.list.map((e) => `${e.id}:${e.status}`).join("|");
  }

  private changed(persist = false) {
    const sig = this.signature();
    if (persist || sig !== this.stored) {
      this.stored = sig;
      try {
        writeRaw(QUEUE_KEY, JSON.stringify(storedList(this.list)));
      } catch {
        // the queue runs on from memory
      }
    }
    for (const fn of [...this.subs]) fn();
    this.look();
  }

  private setNext(t: number) {
    if (this.next === t) return;
    this.next = t;
    for (const fn of [...this.subs]) fn();
  }

  private lookUpCover(e: DownloadItem) {
    const title = e.series?.title;
    if (!e.plan?.length || !title) return;
    const seriesPlan = e.series?.volumePlan;
    const volCount = Array.isArray(seriesPlan) ? seriesPlan.length : Math.max(...e.plan.map((v) => v.n));
    const vols = e.plan.map((v) => v.n);
    void Promise.resolve()
      .then(() => this.deps.volumeCovers(title, volCount, vols))
      .then((pairs) => {
        const c = chooseCover(pairs ?? [], e.plan, this.deps.coverOrigin());
        if (c && this.find(e.id)) this.update(e.id, { cover: c }, true);
      })
      .catch(() => {});
  }

  private look() {
    if (this.running || this.list.some((e) => e.status === "active")) return;
    const now = Date.now();
    const cand = this.list.find((e) => e.status === "queued" && !(e.retryAt && e.retryAt > now));
    if (!cand) return this.setNext(0);
    const spacing = spacingMs();
    if (spacing > 0 && this.lastEnd !== null) {
      const at = this.lastEnd + spacing;
      if (now < at) {
        this.setNext(at);
        if (this.spacingTimer) clearTimeout(this.spacingTimer);
        this.spacingTimer = setTimeout(() => {
          this.spacingTimer = null;
          this.look();
        }, at - now + SPACING_SLACK_MS);
        return;
      }
    }
    this.setNext(0);
    void this.run(cand);
  }

  private async run(e: DownloadItem) {
    this.running = true;
    const id = e.id;
    this.progress.set(id, { phase: "download", done: 0, total: 1, label: "Starting…", bytes_per_sec: 0 });
    this.update(id, { status: "active", progress: null });
    this.deps.log("started", { title: e.title, cover: e.cover });
    try {
      const result = await this.deps.download(runArgs(e), (p) => {
        if (p.phase === "covers") {
          const c = chooseCover(p.covers, e.plan, this.deps.coverOrigin());
          if (c) this.update(id, { cover: c }, true);
        } else this.progress.set(id, p);
      });
      if (!result) throw new Error("Desktop app only");
      await this.ended(id, result);
    } catch (err) {
      this.failed(id, errorText(err));
    } finally {
      this.running = false;
      this.lastEnd = Date.now();
      this.look();
    }
  }

  private async ended(id: string, r: DownloadResult) {
    const e = this.find(id);
    if (!e) return;
    addUsage(r.bytes_downloaded, Date.now(), () => this.list);
    if (r.cancelled) {
      // A run goes on in the folders an earlier, paused or cancelled run of
      // the entry made, so their paths stay with it too.
      const partial = { series_path: r.series_path, partial_paths: joinedPaths(e.result?.partial_paths ?? [], r.partial_paths ?? []) };
      if (this.pauseFor === id) {
        this.pauseFor = null;
        this.update(id, { status: "paused", result: partial });
        return;
      }
      this.progress.clear(id);
      this.update(id, { status: "cancelled", progress: null, finishedAt: Date.now(), result: partial });
      this.deps.log("cancelled", { title: e.title, cover: e.cover });
      return;
    }
    if (this.pauseFor === id) this.pauseFor = null;
    const cover = chooseCover(r.volume_covers ?? [], e.plan, this.deps.coverOrigin()) ?? e.cover;
    const volumes = r.volumes?.length ?? 0;
    const covers = r.volume_covers?.length ?? 0;
    const coversMissing = !e.chapterPull && (e.format || "cbz") === "cbz" ? Math.max(0, volumes - covers) : 0;
    const skippedPages = r.skipped_pages ?? [];
    const chapters = r.chapters_downloaded ?? 0;
    this.progress.clear(id);
    this.update(id, { status: "done", progress: null, result: r, cover, raw: e.chapterPull, coversMissing, skippedPages, finishedAt: Date.now() });
    this.deps.log("finished", { title: e.title, cover, chapters, volumes, raw: e.chapterPull, coversMissing, skippedPages: skippedPages.length });
    this.deps.notify("downloadDone", e.title, doneBody(volumes, coversMissing, skippedPages.length));
    const sizes = await Promise.all((r.volumes ?? []).map((v) => Promise.resolve(this.deps.libraryBytes(v.file)).catch(() => 0)));
    const bytes = sizes.reduce((a, b) => a + (Number(b) || 0), 0);
    if (bytes > 0 && this.find(id)) this.update(id, { bytes }, true);
    void Promise.resolve()
      .then(() => this.deps.logHistory({ id, title: e.title, cover, volumes, chapters, at: Date.now(), raw: e.chapterPull }))
      .catch(() => {});
    this.deps.finished(this.find(id) ?? e, r);
  }

  private failed(id: string, message: string) {
    const e = this.find(id);
    if (this.pauseFor === id) this.pauseFor = null;
    if (!e) return;
    const attempts = (e.attempts ?? 0) + 1;
    this.progress.clear(id);
    if (autoRetry() && attempts < RUNS_WITH_RETRY) {
      const delay = RETRY_STEP_MS * attempts;
      this.update(id, { status: "queued", progress: null, error: "", attempts, retryAt: Date.now() + delay });
      this.deps.log("failed", { title: e.title, cover: e.cover, error: `${message} — retrying (${attempts}/${RUNS_WITH_RETRY - 1})` });
      setTimeout(() => this.look(), delay + RETRY_SLACK_MS);
      return;
    }
    this.update(id, { status: "error", progress: null, error: message, attempts, finishedAt: Date.now() });
    this.deps.log("failed", { title: e.title, cover: e.cover, error: message });
    this.deps.notify("downloadFailed", e.title, message.slice(0, 140));
  }
}

export type { CatalogSeries };
