// A whole site at once: the previewed full send and the import of the
// site's list into reading progress, statuses and collections.
import { normalizeTitle } from "../catalog";
import { progressKey, raiseReadCount } from "../model/progress";
import { notSignedIn, TrackerError, type MediaAndEntry, type Patch, type ReadingStatus, type SiteId, type TrackerEntry, type TrackerListItem, type TrackerMedia } from "./contract";
import { progressPatch, readUnits } from "./progress";
import { catalogAnilistId, seriesTitles, type LibrarySeries, type SentRecord, type TrackingStore } from "./store";

export type SyncPhase = "numbers" | "match" | "compare" | "send" | "list";
export interface SyncProgress {
  phase: SyncPhase;
  done: number;
  total: number;
}
export type OnSyncProgress = (p: SyncProgress) => void;

export interface SendRow {
  k: string;
  title: string;
  id: number;
  mediaTitle: string;
  cover: string;
  before: { status: ReadingStatus; progress: number; volumes: number } | null;
  entry: TrackerEntry | null;
  patch: Patch;
  media: TrackerMedia;
  kind: "new" | "complete" | "forward";
  estimated: boolean;
}
export interface SendPreview {
  rows: SendRow[];
  unmatched: { k: string; title: string }[];
  upToDate: number;
  completedThere: number;
}

export interface ImportProgressRow {
  k: string;
  title: string;
  entry: { id: number; title: string; cover: string };
  from: number;
  to: number;
  total: number;
  label: string;
  estimated: boolean;
}
export type CollectionStatus = "reading" | "planning" | "completed" | "onhold" | "dropped";
export interface ImportStatusRow {
  cid: string;
  title: string;
  cover: string;
  to: CollectionStatus;
  from: string | null;
  kind: "change" | "new";
}
export interface ImportListRow {
  name: string;
  ids: string[];
  exists: boolean;
}
export interface ImportPlan {
  progress: ImportProgressRow[];
  statuses: ImportStatusRow[];
  lists: ImportListRow[];
  notInCatalog: number;
  total: number;
}

const ENTRY_GROUP = 25;

const COLLECTION_STATUS: Record<ReadingStatus, CollectionStatus> = {
  reading: "reading",
  rereading: "reading",
  planning: "planning",
  completed: "completed",
  paused: "onhold",
  dropped: "dropped",
};

export function progressLabel(progress: number, volumes: number): string {
  return [progress ? `ch. ${progress}` : "", volumes ? `vol. ${volumes}` : ""].filter(Boolean).join(" · ");
}

const messageOf = (err: unknown, name: string) => (err instanceof Error && err.message) || `${name} didn't answer.`;

export class TrackingSync {
  constructor(private readonly store: TrackingStore) {}

  private client(site: SiteId) {
    const c = this.store.clients.get(site);
    if (!c) throw new TrackerError("This site isn't available.", 0);
    return c;
  }

  async compareForSend(site: SiteId, onProgress: OnSyncProgress = () => {}): Promise<SendPreview> {
    const store = this.store;
    const c = this.client(site);
    if (!store.isSignedIn(site)) throw notSignedIn(c.name);
    let counts = store.readCounts();
    const candidates = [...store.library.entries()].filter(([, s]) => store.readCount(s, counts) > 0);
    await store.learnChapterNumbers(
      candidates.map(([, s]) => s),
      onProgress,
    );
    counts = store.readCounts();
    const units = store.units();
    const links = store.links(site);
    const unmatched: SendPreview["unmatched"] = [];
    const collected: { k: string; series: LibrarySeries; id: number }[] = [];
    for (let i = 0; i < candidates.length; i++) {
      const [k, series] = candidates[i];
      onProgress({ phase: "match", done: i, total: candidates.length });
      if (links[k]?.how === "off") continue;
      const id = await store.resolveSeriesId(site, series);
      if (id == null) unmatched.push({ k, title: series.title ?? "" });
      else collected.push({ k, series, id });
    }
    const ids = [...new Set(collected.map((x) => x.id))];
    const answers = new Map<number, MediaAndEntry>();
    for (let at = 0; at < ids.length; at += ENTRY_GROUP) {
      onProgress({ phase: "compare", done: at, total: ids.length });
      const got = await c.getEntries(ids.slice(at, at + ENTRY_GROUP));
      for (const [id, v] of got) answers.set(id, v);
    }
    const fields = { volumes: c.fields.volumes !== false };
    const preview: SendPreview = { rows: [], unmatched, upToDate: 0, completedThere: 0 };
    for (const { k, series, id } of collected) {
      const got = answers.get(id);
      if (!got) {
        unmatched.push({ k, title: series.title ?? "" });
        continue;
      }
      const local = store.localProgress(series, counts, units);
      const patch = progressPatch(local, got.media, got.entry, fields);
      if (!patch) {
        if (got.entry?.status === "completed") preview.completedThere++;
        else preview.upToDate++;
        continue;
      }
      const e = got.entry;
      preview.rows.push({
        k,
        title: series.title ?? "",
        id,
        mediaTitle: got.media.title,
        cover: got.media.cover || got.media.coverLarge,
        before: e ? { status: e.status, progress: e.progress, volumes: e.volumes } : null,
        entry: e,
        patch,
        media: got.media,
        kind: !e ? "new" : patch.status === "completed" ? "complete" : "forward",
        estimated: local.estimated,
      });
    }
    return preview;
  }

  async sendRows(site: SiteId, rows: readonly SendRow[], onProgress: OnSyncProgress = () => {}): Promise<{ sent: number; error: string }> {
    const store = this.store;
    const c = this.client(site);
    if (store.state.t[site].syncing) throw new TrackerError(`Varnel is already sending to ${c.name}. Try again in a moment.`, 0);
    store.setSyncing(site, true);
    const records: Record<string, SentRecord> = store.sent(site);
    const done = new Set<string>();
    let sent = 0;
    let error = "";
    try {
      for (let i = 0; i < rows.length; i++) {
        const row = rows[i];
        onProgress({ phase: "send", done: i, total: rows.length });
        try {
          const saved = await c.save(row.id, row.patch, row.entry);
          records[row.k] = {
            id: row.id,
            progress: saved.progress ?? row.patch.progress ?? 0,
            volumes: saved.volumes ?? row.patch.volumes ?? 0,
            status: saved.status ?? row.patch.status ?? "",
            at: Date.now(),
          };
          const rec = records[row.k];
          store.replaceListItem(site, row.media, { ...saved, progress: rec.progress, volumes: rec.volumes, status: (rec.status || "reading") as ReadingStatus });
          sent++;
          done.add(row.k);
        } catch (err) {
          error = messageOf(err, c.name);
          const status = err instanceof TrackerError ? err.status : 0;
          if (status === 429 || status === 401) break;
        }
      }
    } finally {
      store.writeSent(site, records);
      store.writeQueue(
        site,
        store.queue(site).filter((k) => !done.has(k)),
      );
      store.setSyncing(site, false, { at: Date.now(), sent, error });
    }
    return { sent, error };
  }

  // The local read count that a site's chapters and volumes correspond to.
  readFromSite(series: LibrarySeries, chaptersThere: number, volumesThere: number): { read: number; estimated: boolean } {
    return readFromSiteWith(readUnits(this.store.units()[progressKey(series)]), series, chaptersThere, volumesThere);
  }

  async planImport(site: SiteId, list: readonly TrackerListItem[], onProgress: OnSyncProgress = () => {}, again = true): Promise<ImportPlan> {
    const store = this.store;
    const byId = new Map<number, TrackerListItem>();
    const byAnilist = new Map<number, TrackerListItem>();
    const byTitle = new Map<string, TrackerListItem>();
    const itemTitles = (it: TrackerListItem) => [it.title, ...(it.titles ?? [])].map((t) => normalizeTitle(t ?? "")).filter(Boolean);
    for (const it of list) {
      if (!byId.has(it.id)) byId.set(it.id, it);
      if (it.anilistId != null && !byAnilist.has(it.anilistId)) byAnilist.set(it.anilistId, it);
      for (const t of itemTitles(it)) if (!byTitle.has(t)) byTitle.set(t, it);
    }

    const counts = store.readCounts();
    const units = store.units();
    const links = store.links(site);
    const progress: ImportProgressRow[] = [];
    const guessed: LibrarySeries[] = [];
    for (const [k, series] of store.library) {
      const link = links[k];
      let item: TrackerListItem | undefined;
      if (link?.how === "off") continue;
      if (link?.id != null) item = byId.get(link.id);
      else {
        const aid = catalogAnilistId(series.coverImage);
        if (aid != null) item = site === "anilist" ? byId.get(aid) : byAnilist.get(aid);
        if (!item) for (const t of seriesTitles(series)) if ((item = byTitle.get(t))) break;
      }
      if (!item) continue;
      let chapters = item.progress;
      let volumes = item.volumes;
      if (item.status === "completed" && !chapters && !volumes) {
        chapters = item.chapters;
        volumes = item.mediaVolumes;
      }
      if (!chapters && !volumes) continue;
      const from = store.readCount(series, counts);
      const there = readFromSiteWith(readUnits(units[k]), series, chapters, volumes);
      if (there.read <= from) continue;
      progress.push({
        k,
        title: series.title ?? "",
        entry: { id: item.id, title: item.title, cover: item.cover || item.coverLarge },
        from,
        to: there.read,
        total: series.chapters ?? 0,
        label: progressLabel(chapters, volumes),
        estimated: there.estimated,
      });
      if (there.estimated) guessed.push(series);
    }

    if (guessed.length && again) {
      const learned = await store.learnChapterNumbers(guessed, onProgress);
      if (learned) return this.planImport(site, list, onProgress, false);
    }

    const cat = store.catalogIndex;
    const present = store.collections?.data() ?? { status: {}, collections: [] };
    const statuses: ImportStatusRow[] = [];
    const seen = new Set<string>();
    const gathered = new Map<string, Set<string>>();
    let notInCatalog = 0;
    for (const it of list) {
      const aid = it.anilistId ?? (site === "anilist" ? it.id : null);
      let rec = aid != null ? cat.byAnilist.get(aid) : undefined;
      if (!rec) for (const t of itemTitles(it)) if ((rec = cat.byTitle.get(t))) break;
      const cid = rec?.id != null ? String(rec.id) : "";
      if (!rec || !cid) {
        notInCatalog++;
        continue;
      }
      const to = COLLECTION_STATUS[it.status];
      const from = present.status[cid] ?? null;
      if (to && to !== from && !seen.has(cid)) {
        seen.add(cid);
        statuses.push({ cid, title: rec.title || it.title, cover: rec.coverImage || it.cover, to, from, kind: from ? "change" : "new" });
      }
      for (const name of it.lists ?? []) {
        if (!gathered.has(name)) gathered.set(name, new Set());
        gathered.get(name)!.add(cid);
      }
    }
    const lists: ImportListRow[] = [];
    for (const [name, ids] of gathered) {
      const wanted = name.trim().toLowerCase();
      const have = present.collections.find((col) => col.name.trim().toLowerCase() === wanted);
      const inIt = new Set((have?.ids ?? []).map(String));
      const add = [...ids].filter((id) => !inIt.has(id));
      if (add.length) lists.push({ name, ids: add, exists: !!have });
    }
    return { progress, statuses, lists, notInCatalog, total: list.length };
  }

  async applyImport(chosen: { progress: readonly ImportProgressRow[]; statuses: readonly ImportStatusRow[]; lists: readonly ImportListRow[] }): Promise<{ moved: number; statuses: number; lists: number }> {
    const store = this.store;
    let moved = 0;
    if (chosen.progress.length) {
      await store.withQueueingPaused(async () => {
        for (const row of chosen.progress) {
          const series = store.library.get(row.k);
          if (series && raiseReadCount(series, row.to)) moved++;
        }
      });
      window.dispatchEvent(new Event("varnel:progress-synced"));
    }
    const adapter = store.collections;
    if ((chosen.statuses.length || chosen.lists.length) && adapter) {
      adapter.apply(
        Object.fromEntries(chosen.statuses.map((r) => [r.cid, r.to])),
        chosen.lists.map((l) => ({ name: l.name, ids: [...l.ids] })),
      );
    }
    return { moved, statuses: chosen.statuses.length, lists: chosen.lists.length };
  }
}

// The inverse of local progress, from the series' units when it has them.
export function readFromSiteWith(
  units: { n: (number | null)[]; v: (number | null)[] } | null,
  series: Pick<LibrarySeries, "chapters" | "volumeArchives" | "volumePlan">,
  chaptersThere: number,
  volumesThere: number,
): { read: number; estimated: boolean } {
  let read: number;
  let estimated = false;
  if (units) {
    read = 0;
    const len = Math.max(units.n.length, units.v.length);
    for (let i = 0; i < len; i++) {
      const n = units.n[i] ?? null;
      const v = units.v[i] ?? null;
      if (n == null && v == null) continue;
      const hit = (n != null && chaptersThere > 0 && n <= chaptersThere) || (v != null && volumesThere > 0 && v <= volumesThere);
      if (!hit) break;
      read = i + 1;
    }
  } else if (series.volumeArchives) {
    read = volumesThere;
    if (read === 0 && chaptersThere > 0) {
      for (const vol of series.volumePlan ?? []) {
        const top = Math.max(0, ...(vol.chapters ?? []).map(Number).filter(Number.isFinite));
        const n = Number(vol.n);
        if (top > 0 && top <= chaptersThere && n > read) read = n;
      }
    }
  } else {
    read = chaptersThere;
    estimated = true;
  }
  if (series.chapters && series.chapters > 0) read = Math.min(read, series.chapters);
  return { read, estimated };
}

const syncs = new WeakMap<TrackingStore, TrackingSync>();
export function syncFor(store: TrackingStore): TrackingSync {
  let s = syncs.get(store);
  if (!s) syncs.set(store, (s = new TrackingSync(store)));
  return s;
}
