// The phone's downloads: requests taken from the OPDS server become queue
// entries, controls act on the queue, and every entry's state (with the
// requests that had to be rejected) goes back for the phone to read.
import { catalogState, idOf } from "../catalog";
import { downloadRoot } from "../library";
import type { PushToast } from "../model/notices";
import { readRaw } from "../model/settings";
import { normalizeTitle } from "../model/views";
import type { DownloadControl } from "../model/wire";
import { organizeFormat, organizeTemplate } from "../organize";
import { hasBackend, invoke } from "../platform";
import { downloadQueue } from "./downloads";
import { seriesWithPlanChanges as withPlanChanges } from "./plans";
import { chapterList } from "./plans";
import type { DownloadQueue } from "./queue";
import { isUnfinished, pad2, type CatalogSeries, type DownloadItem, type DownloadRequest, type PlanVol } from "./records";
import { findSeries, suwayomi } from "./seams";

export const REQUESTS_EVERY_MS = 10_000;
export const REJECTION_MS = 1_800_000;
export const MAX_REJECTIONS = 20;
export const MAX_ATTEMPTS = 6;

export interface PhoneRequest {
  id: string;
  title: string;
  vol: number | null;
  chapters: number[] | null;
  at?: number;
}
export interface PhoneStatus {
  id: string;
  title: string;
  vol: number | null;
  chapters: number[] | null;
  status: string;
  progress: number;
  reason: string;
}
interface Rejection {
  id: string;
  vol: number | null;
  chapters: number[] | null;
  title: string;
  reason: string;
  at: number;
}

// The queue as the phone side uses it.
export type PhoneQueue = Pick<DownloadQueue, "items" | "enqueue" | "remove" | "pause" | "resume" | "cancelActive" | "clearFinished" | "subscribe"> & {
  progress: Pick<DownloadQueue["progress"], "get" | "subscribe">;
};

export interface PhoneDeps {
  take(): Promise<unknown>;
  publish(items: PhoneStatus[]): Promise<unknown>;
  ping(): Promise<{ connected: boolean }>;
  find(series: CatalogSeries): Promise<{ id: number; title: string } | null>;
  catalog(): CatalogSeries[];
  queue(): PhoneQueue | null;
  push: PushToast;
  now(): number;
}

const distinct = (ns: readonly unknown[] | null | undefined): number[] =>
  [...new Set((ns ?? []).map(Number).filter(Number.isFinite))].sort((a, b) => a - b);

export const requestKey = (r: { id: string; vol: number | null; chapters: number[] | null }): string =>
  `${r.id}::${r.vol ?? "all"}::${distinct(r.chapters).join(",")}`;

// "Ch. 12–14, 20": runs of numbers at most 1 apart.
export const chaptersText = (ns: readonly number[]): string => `Ch. ${chapterList(distinct(ns))}`;

const planChapters = (e: DownloadItem) => distinct((e.plan ?? []).flatMap((v) => v.chapters));
const singleVol = (e: DownloadItem): number | null => (e.plan?.length === 1 ? e.plan[0].n : null);
const sameList = (a: readonly number[] | null, b: readonly number[] | null) => distinct(a).join(",") === distinct(b).join(",");
const seriesId = (e: DownloadItem) => String(e.series?.id ?? "");

function toRequest(v: unknown): PhoneRequest | null {
  if (!v || typeof v !== "object") return null;
  const o = v as Record<string, unknown>;
  if (o.id === undefined || o.id === null) return null;
  const vol = typeof o.vol === "number" && Number.isFinite(o.vol) ? o.vol : null;
  return { id: String(o.id), title: String(o.title ?? ""), vol, chapters: Array.isArray(o.chapters) ? distinct(o.chapters) : null, at: Number(o.at) || 0 };
}

export function createPhoneDownloads(deps: PhoneDeps) {
  let retained: (PhoneRequest & { attempts: number })[] = [];
  let rejections: Rejection[] = [];
  let running = false;
  let again = false;
  let lastSent = "";

  const fresh = () => rejections.filter((r) => deps.now() - r.at < REJECTION_MS);

  function statuses(): PhoneStatus[] {
    const q = deps.queue();
    const out: PhoneStatus[] = [];
    for (const e of q?.items ?? []) {
      const id = seriesId(e);
      if (!id) continue;
      const live = q?.progress.get(e.id);
      const known = live && live.total > 0 ? Math.min(1, Math.max(0, live.done / live.total)) : null;
      out.push({
        id,
        title: e.title || e.series?.title || "",
        vol: e.chapterPull ? null : singleVol(e),
        chapters: e.chapterPull ? planChapters(e) : null,
        status: e.status,
        progress: e.status === "done" ? 1 : e.status === "active" && known !== null ? known : 0,
        reason: e.status === "error" ? e.error : "",
      });
    }
    for (const r of fresh())
      out.push({ id: r.id, title: r.title, vol: r.vol, chapters: r.chapters?.length ? r.chapters : null, status: "rejected", progress: 0, reason: r.reason });
    return out;
  }

  function publish(): void {
    const items = statuses();
    const text = JSON.stringify(items);
    if (text === lastSent) return;
    lastSent = text;
    void Promise.resolve()
      .then(() => deps.publish(items))
      .catch(() => {});
  }

  function reject(r: PhoneRequest, title: string, reason: string): void {
    const key = requestKey(r);
    const at = deps.now();
    rejections = [{ id: r.id, vol: r.vol, chapters: r.chapters, title, reason, at }, ...fresh().filter((x) => requestKey(x) !== key)].slice(0, MAX_REJECTIONS);
    publish();
  }

  function alreadyThere(q: PhoneQueue, series: CatalogSeries, chapters: number[], title: string, whole: boolean): boolean {
    const id = idOf(series as { id?: string });
    const cat = normalizeTitle(series.title ?? "");
    return q.items.some((e) => {
      if (!(isUnfinished(e.status) || e.status === "done")) return false;
      if (chapters.length) return seriesId(e) === id && e.chapterPull && sameList(planChapters(e), chapters);
      if (normalizeTitle(e.series?.title ?? "") !== cat) return false;
      return whole || normalizeTitle(e.title) === normalizeTitle(title);
    });
  }

  // One pass over the new and retained requests.
  async function intake(): Promise<void> {
    let taken: unknown = [];
    try {
      taken = await deps.take();
    } catch {
      // none this time
    }
    const byKey = new Map(retained.map((r) => [requestKey(r), r]));
    for (const r of (Array.isArray(taken) ? taken : []).map(toRequest)) if (r) byKey.set(requestKey(r), { ...r, attempts: 0 });
    retained = [];
    const todo = [...byKey.values()];
    if (!todo.length) return;
    const kept: typeof todo = [];
    let down = false;
    const failedOnce = (r: (typeof todo)[number], title: string, toast: string, reason: string) => {
      r.attempts += 1;
      if (r.attempts < MAX_ATTEMPTS) kept.push(r);
      else {
        deps.push(toast, "error");
        reject(r, title, reason);
      }
    };
    for (const r of todo) {
      if (down) {
        kept.push(r);
        continue;
      }
      const found = deps.catalog().find((s) => idOf(s as { id?: string }) === r.id);
      if (!found) {
        reject(r, r.title, "Not in the catalog on your PC");
        continue;
      }
      const series = withPlanChanges(found);
      const name = series.title ?? r.title;
      const chapters = distinct(r.chapters);
      let plan: PlanVol[] | null = null;
      let title = name;
      if (chapters.length) {
        plan = [{ n: 0, chapters, count: chapters.length }];
        title = `${name} · ${chaptersText(chapters)}`;
      } else if (r.vol !== null) {
        const vol = (series.volumePlan ?? []).find((v) => v.n === r.vol);
        title = `${name} · Vol.${pad2(r.vol)}`;
        if (!vol) {
          reject(r, title, "This volume isn't in the catalog's plan on your PC yet");
          continue;
        }
        plan = [vol];
      }
      const q = deps.queue();
      if (q && alreadyThere(q, series, chapters, title, !plan)) continue;
      try {
        if (!(await deps.ping()).connected) {
          down = true;
          kept.push(r);
          continue;
        }
        const hit = await deps.find(series);
        if (!hit) {
          failedOnce(r, title, `Couldn't find “${title}” on your source — download skipped.`, "Couldn't find it on your source");
          continue;
        }
        if (!q) throw new Error("no queue");
        const req: DownloadRequest = {
          series,
          mangaId: hit.id,
          matchTitle: hit.title,
          seriesTitle: title,
          libraryRoot: downloadRoot(),
          format: organizeFormat.get(),
          nameTemplate: organizeTemplate.get(),
          plan,
          deleteLoose: readRaw("varnel.downloads.deleteLoose") === "1",
          chaptersFolder: readRaw("varnel.downloads.rawChaptersFolder") !== "0",
          volumesInRoot: readRaw("varnel.downloads.volumesInRoot") === "1",
          raw: chapters.length > 0,
        };
        q.enqueue(req);
        deps.push(`Downloading “${title}” (requested from your phone)`, "success");
      } catch {
        failedOnce(r, title, `Couldn't start “${title}” (requested from your phone).`, "Couldn't start it on your PC");
      }
    }
    retained = [...kept, ...retained];
  }

  // Passes never overlap; a pass asked for meanwhile runs when it ends.
  async function runIntake(): Promise<void> {
    if (running) {
      again = true;
      return;
    }
    running = true;
    try {
      do {
        again = false;
        await intake();
      } while (again);
    } finally {
      running = false;
    }
  }

  const rejectionMatches = (r: Rejection, c: DownloadControl) =>
    r.id === String(c.id) && (r.vol ?? null) === (c.vol ?? null) && sameList(r.chapters, c.chapters);

  // Acts on one control; true when it named one of the queue's downloads.
  function handle(c: DownloadControl): boolean {
    const q = deps.queue();
    const id = String(c.id);
    const wantChapters = distinct(c.chapters);
    const matches = (e: DownloadItem) => {
      if (seriesId(e) !== id) return false;
      if (e.chapterPull || wantChapters.length) return sameList(planChapters(e), wantChapters);
      return singleVol(e) === (c.vol ?? null);
    };
    if (c.action === "clear") {
      if (id === "*") {
        q?.clearFinished();
        rejections = [];
      } else {
        for (const e of (q?.items ?? []).filter((e) => !isUnfinished(e.status) && matches(e))) q?.remove(e.id);
        rejections = rejections.filter((r) => !rejectionMatches(r, c));
      }
      publish();
      return true;
    }
    const found = (q?.items ?? []).filter(matches);
    const target = found.find((e) => isUnfinished(e.status)) ?? found[0];
    if (!q || !target) return false;
    if (c.action === "pause") q.pause(target.id);
    else if (c.action === "resume") q.resume(target.id);
    else if (c.action === "cancel") {
      if (target.status === "active") q.cancelActive();
      else q.remove(target.id);
    } else return false;
    return true;
  }

  return { intake: runIntake, handle, publish, statuses, rejections: () => fresh() };
}

export type PhoneDownloads = ReturnType<typeof createPhoneDownloads>;

let the: PhoneDownloads | null = null;
const controlSubs = new Set<() => void>();

// The download side of the phone's controls, for the phone bridge.
export const downloadControls = {
  handle: (c: DownloadControl): boolean => the?.handle(c) ?? false,
  subscribe(fn: () => void): () => void {
    controlSubs.add(fn);
    return () => {
      controlSubs.delete(fn);
    };
  },
};

// Runs the request intake and the publisher while the main view lives, in
// the desktop shell only.
export function startPhoneDownloads(push: PushToast, deps?: Partial<PhoneDeps>): () => void {
  if (!hasBackend() && !deps) return () => {};
  const p = createPhoneDownloads({
    take: () => invoke("opds_take_downloads"),
    publish: (items) => invoke("opds_set_downloads", { items }),
    ping: () => suwayomi.ping(),
    find: (s) => findSeries(s),
    catalog: () => catalogState().catalog() as unknown as CatalogSeries[],
    queue: () => downloadQueue(),
    push,
    now: () => Date.now(),
    ...deps,
  });
  the = p;
  let timer: ReturnType<typeof setInterval> | null = null;
  const restart = () => {
    if (timer) clearInterval(timer);
    timer = setInterval(() => void p.intake(), REQUESTS_EVERY_MS);
    void p.intake();
  };
  const q = (deps?.queue ?? (() => downloadQueue()))();
  let queueSig = "";
  const offs: (() => void)[] = [];
  if (q) {
    offs.push(
      q.subscribe(() => {
        p.publish();
        const sig = q.items.map((e) => `${e.id}:${e.status}`).join("|");
        if (sig === queueSig) return;
        queueSig = sig;
        restart();
        for (const fn of [...controlSubs]) fn();
      }),
      q.progress.subscribe(() => p.publish()),
    );
  }
  offs.push(catalogState().subscribe(restart));
  // Expired rejections leave the phone's list too.
  const sweep = setInterval(() => p.publish(), 60_000);
  restart();
  p.publish();
  return () => {
    if (timer) clearInterval(timer);
    clearInterval(sweep);
    for (const off of offs) off();
    if (the === p) the = null;
  };
}

// Runs one intake pass now (tests and the walk-through).
export const phoneIntakeNow = (): Promise<void> => the?.intake() ?? Promise.resolve();
