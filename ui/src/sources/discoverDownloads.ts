// Discover's downloads: the whole-series question, the owned-items question,
// the series' source match (cached per id) and the queue request; without a
// library root or a match the manual dialog opens instead.
import {
  copyNamesDetail,
  idOf,
  jobsOf,
  normalizeTitle,
  ownedQuestion,
  pad2,
  type CatalogSeries,
} from "../catalog";
import type { DiscoverDownloads, DownloadAction, DownloadEnv, DownloadOutcome } from "../model/services";
import { downloadRoot } from "../library";
import type { CheckedAnswer } from "../model/notices";
import { libraryList } from "../model/library";
import { onWindowEvent, WindowEvents } from "../model/windowEvents";
import { CHAPTERS_PER_VOLUME, organizeFormat, organizeTemplate } from "../organize";
import { hasBackend, invoke } from "../platform";
import { chapters as sourceChapters, listSources, ping } from "./api";
import { downloadQueue } from "./downloads";
import { evenPlan } from "./logic";
import { openManualDialog } from "./ManualDialog";
import { PlanEditor } from "./PlanEditor";
import { SourcesPanel } from "./SourcesPanel";
import { groupByName, orderSources, preferredSources } from "./links";
import { matchOnSource, pinnedAmong, strictMatch } from "./matching";
import { openSourcePage } from "./open";
import { suggestRanges } from "./planEditor";
import type { DownloadItem } from "./records";
import { confirmDownloadAll, previewRedownload, requestDownload } from "./requests";

type QueueSeries = NonNullable<Parameters<typeof requestDownload>[0]["series"]>;
type QueuePlan = NonNullable<Parameters<typeof requestDownload>[0]["plan"]>;

type Match = { mangaId: number | string; matchTitle: string };
const matches = new Map<string, Match>();
let sourcePinWatch: (() => void) | null = null;

function watchPins(): void {
  sourcePinWatch ??= onWindowEvent(WindowEvents.sourcePin, (detail) => {
    const id = (detail as { id?: string } | undefined)?.id;
    if (id) matches.delete(String(id));
    else matches.clear();
  });
}

const WEEB = /weeb\s*central/i;

// The series on the user's sources: a pin first, then the preferred order,
// a Weeb Central match taken at once. Failures are not cached.
export async function discoverMatch(series: CatalogSeries): Promise<Match | null> {
  watchPins();
  const id = idOf(series);
  const hit = matches.get(id);
  if (hit) return hit;
  try {
    const alive = await ping();
    if (!alive.connected) return null;
    const sources = await listSources();
    if (!sources.length) return null;
    const pinned = pinnedAmong(id, sources);
    if (pinned) {
      const m = { mangaId: pinned.mangaId, matchTitle: pinned.matchTitle };
      matches.set(id, m);
      return m;
    }
    const ordered = orderSources(sources, preferredSources.get());
    const preferred = new Set(preferredSources.get());
    const weeb = ordered.filter((s) => !preferred.has(String(s.id)) && WEEB.test(`${s.name} ${s.display_name ?? ""}`));
    const list = [...ordered.filter((s) => preferred.has(String(s.id))), ...weeb, ...ordered.filter((s) => !preferred.has(String(s.id)) && !weeb.includes(s))];
    for (const src of list) {
      const m = await strictMatch(src, { ...series, id, title: series.title ?? "" });
      if (!m) continue;
      const found = { mangaId: m.mangaId, matchTitle: m.matchTitle };
      matches.set(id, found);
      return found;
    }
    return null;
  } catch {
    return null;
  }
}

export function forgetDiscoverMatches(): void {
  matches.clear();
}

// The library series with the catalog series' title.
export function librarySeriesOf(series: CatalogSeries) {
  const key = normalizeTitle(series.title ?? "");
  return key ? (libraryList.entries().find((e) => normalizeTitle(e.title) === key) ?? null) : null;
}

export async function ownedVolumes(series: CatalogSeries, items: DownloadEnv["items"]): Promise<Set<number>> {
  const out = new Set<number>();
  for (const it of jobsOf(series, items)) if (it.status === "done" && !it.raw) for (const v of it.plan ?? []) out.add(v.n);
  const own = librarySeriesOf(series);
  const plan = series.volumePlan ?? [];
  if (own && plan.length && hasBackend()) {
    try {
      const c = await invoke("plan_completeness", { path: own.path, plan: plan.map((v) => ({ n: v.n, chapters: v.chapters })) });
      for (const v of c) if (v.expected > 0 && v.present >= v.expected) out.add(v.n);
    } catch {
      // a series we cannot read counts as owning nothing
    }
  }
  return out;
}

export async function ownedChapters(series: CatalogSeries, items: DownloadEnv["items"]): Promise<number[]> {
  const out: number[] = [];
  for (const it of jobsOf(series, items)) if (it.status === "done") for (const v of it.plan ?? []) out.push(...v.chapters);
  const own = librarySeriesOf(series);
  if (own && hasBackend()) {
    try {
      const nums = await invoke("chapter_numbers", { path: own.path });
      for (const n of nums) if (n !== null) out.push(n);
    } catch {
      // none known
    }
  }
  return out;
}

// Asks about owned items; the action to run, or null when cancelled.
async function ownedCheck(series: CatalogSeries, action: DownloadAction, env: DownloadEnv): Promise<DownloadAction | null> {
  // "Download all" of loose chapters is checked against every chapter it stands for
  const asked = action.plan?.length ? action.plan : action.raw ? action.every : undefined;
  if (!asked?.length) return action;
  if (action.raw) {
    const chapters = asked.flatMap((v) => v.chapters);
    const have = await ownedChapters(series, env.items);
    const owned = chapters.filter((c) => have.some((h) => Math.abs(h - c) < 1e-6));
    if (!owned.length) return action;
    const q = ownedQuestion("chapter", owned.map((c) => `Ch. ${c}`), chapters.length);
    const names = await previewRedownload(series as unknown as QueueSeries, { chapters: owned }).then(namesOf, () => []);
    const a = (await env.askConfirm({ eyebrow: "Already downloaded", title: q.title, body: q.body, detail: copyNamesDetail(names), okLabel: q.okLabel, checkbox: q.checkbox ? { label: q.checkbox, defaultChecked: false } : undefined })) as CheckedAnswer | boolean;
    const ok = typeof a === "object" ? a.confirmed : a;
    if (!ok) return null;
    if (q.all || (typeof a === "object" && a.checked)) return { ...action, force: true };
    const keep = asked.map((v) => ({ ...v, chapters: v.chapters.filter((c) => !owned.includes(c)) })).filter((v) => v.chapters.length);
    const missing = chapters.length - owned.length;
    // what is left of "Download all" goes as a selection of those chapters
    const label = action.plan?.length ? action.label : `${missing} ${missing === 1 ? "chapter" : "chapters"}`;
    return { ...action, label, plan: keep.map((v) => ({ ...v, count: v.chapters.length })) };
  }
  if (!action.plan?.length) return action;
  const have = await ownedVolumes(series, env.items);
  const owned = action.plan.filter((v) => have.has(v.n));
  if (!owned.length) return action;
  const q = ownedQuestion("volume", owned.map((v) => `Vol. ${pad2(v.n)}`), action.plan.length);
  const names = await previewRedownload(series as unknown as QueueSeries, { volumes: owned.map((v) => v.n) }).then(namesOf, () => []);
  const a = (await env.askConfirm({ eyebrow: "Already downloaded", title: q.title, body: q.body, detail: copyNamesDetail(names), okLabel: q.okLabel, checkbox: q.checkbox ? { label: q.checkbox, defaultChecked: false } : undefined })) as CheckedAnswer | boolean;
  const ok = typeof a === "object" ? a.confirmed : a;
  if (!ok) return null;
  if (q.all || (typeof a === "object" && a.checked)) return { ...action, force: true };
  return { ...action, plan: action.plan.filter((v) => !have.has(v.n)) };
}

const inFlight = new Set<string>();
export const pendingKeys = () => inFlight;

// "queued" once the job is in the queue, "manual" when the dialog took
// over, "" when cancelled or already running.
export async function runDownload(series: CatalogSeries, first: DownloadAction, env: DownloadEnv): Promise<DownloadOutcome> {
  if (inFlight.has(first.key)) return "";
  inFlight.add(first.key);
  try {
    let action: DownloadAction | null = first;
    const manual = (a: DownloadAction) => {
      openManualDialog({
        series: series as unknown as QueueSeries,
        request: { plan: a.plan as QueuePlan | null, label: a.label, raw: a.raw, force: a.force },
        libraryRoot: downloadRoot(),
        format: organizeFormat.get(),
        nameTemplate: organizeTemplate.get(),
      });
      return "manual" as const;
    };
    if (!action.plan && !action.raw) {
      const a = await confirmDownloadAll(series as unknown as QueueSeries);
      if (!a) return "";
      if ("manual" in a) return manual(action);
      if ("volumes" in a) {
        const plan = (series.volumePlan ?? []).filter((v) => a.volumes.includes(v.n));
        action = { ...action, plan, label: `${plan.length} ${plan.length === 1 ? "volume" : "volumes"}` };
      }
    }
    action = await ownedCheck(series, action, env);
    if (!action) return "";
    const root = downloadRoot();
    if (!root) return manual(action);
    const m = await discoverMatch(series);
    if (!m) return manual(action);
    const title = series.title ?? "";
    // Without a volume plan the source's chapters are packed as Organize packs them.
    let plan = action.plan as QueuePlan | null;
    if (!plan && !action.raw && !(series.volumePlan ?? []).some((v) => v.chapters?.length)) {
      const offered = await sourceChapters(Number(m.mangaId), true).catch(() => []);
      const even = evenPlan(offered.map((c) => c.number), CHAPTERS_PER_VOLUME);
      if (even.length) plan = even;
    }
    const id = requestDownload({
      series: series as unknown as QueueSeries,
      mangaId: m.mangaId,
      seriesTitle: action.label ? `${title} · ${action.label}` : title,
      matchTitle: m.matchTitle,
      libraryRoot: root,
      format: organizeFormat.get(),
      nameTemplate: organizeTemplate.get(),
      plan,
      raw: !!action.raw,
      force: !!action.force,
    });
    return id ? "queued" : "";
  } finally {
    inFlight.delete(first.key);
  }
}

// The page counts of the series' chapters on its matched source, asked once
// per series and shared by concurrent callers; a failure is not kept.
const pageCounts = new Map<string, Promise<Map<number, number>>>();
export function chapterPageCounts(series: CatalogSeries): Promise<Map<number, number>> {
  const id = idOf(series);
  let p = pageCounts.get(id);
  if (!p) {
    p = (async () => {
      const m = await discoverMatch(series);
      if (!m) throw new Error("no match");
      const out = new Map<number, number>();
      for (const c of await sourceChapters(Number(m.mangaId))) if (Number.isFinite(c.number) && c.page_count > 0) out.set(c.number, c.page_count);
      return out;
    })();
    pageCounts.set(id, p);
    p.catch(() => pageCounts.delete(id));
  }
  return p.catch(() => new Map());
}

// "Open on": the series' page on one source; false when it is not there.
export async function openOnSource(series: CatalogSeries, sourceId: string): Promise<boolean> {
  try {
    const src = (await listSources()).find((x) => String(x.id) === sourceId);
    if (!src) return false;
    const id = idOf(series);
    const hit = await matchOnSource(src, { ...series, id, title: series.title ?? "" }, false);
    if (!hit) return false;
    await openSourcePage(id, src, hit);
    return true;
  } catch {
    return false;
  }
}

function namesOf(r: unknown): string[] {
  if (Array.isArray(r)) return r.map(String);
  const o = r as { chapters?: string[]; volumes?: string[] } | null;
  return [...(o?.chapters ?? []), ...(o?.volumes ?? [])];
}

// What Discover uses of the downloads; the queue starts with the shell.
const noJobs: readonly DownloadItem[] = [];
export const discoverDownloadsService: DiscoverDownloads = {
  jobs: {
    get: () => downloadQueue()?.items ?? noJobs,
    subscribe: (fn) => downloadQueue()?.subscribe(fn) ?? (() => {}),
  },
  run: runDownload,
  ownedChapters,
  pageCounts: chapterPageCounts,
  suggestRanges,
  openOnSource,
  sources: async (wake = true) => {
    try {
      if (!(await ping(undefined, wake, !wake)).connected) return [];
      return groupByName(orderSources(await listSources(undefined, !wake))).map(({ label, source }) => ({ id: String(source.id), label: label || String(source.id) }));
    } catch {
      return [];
    }
  },
  PlanEditor: PlanEditor as unknown as DiscoverDownloads["PlanEditor"],
  SourcesPanel: SourcesPanel as unknown as DiscoverDownloads["SourcesPanel"],
};
