// The series catalog for the whole interface: the index (cached across
// starts), volume plans loaded on demand in batches of 50 with a cache in
// IndexedDB, the updates feed, and the list the screens read, with plans,
// the contributions overlay, cover thumbnails and plan overrides applied.
import { registry } from "../model/registry";
import type { PlanOverrides } from "../model/services";
import { WindowEvents, onWindowEvent, sendWindowEvent } from "../model/windowEvents";
import { thumbCoverUrl } from "./covers";
import { planExtras } from "./plans";
import { idOf, type CatalogSeries, type CatalogUpdates, type PlanCacheEntry, type PlanVolume } from "./types";

export const PLAN_FRESH_MS = 1_209_600_000;
const MIGRATED_AGE_MS = PLAN_FRESH_MS / 2;
const BATCH = 50;
const PAUSE_MS = 60_000;
const CACHE_WRITE_MS = 1500;
export const LIMIT_TEXT = "Today's limit for volume info is used up. Try again tomorrow.";
const KEYS = { index: "varnel.catalog.index", old: "varnel.catalog", oldTs: "varnel.catalog.ts", updates: "varnel.catalog.updates" };
const KV_PLANS = "catalog.plans";
const KV_INDEX = "catalog.index";

export interface Storage {
  get(key: string): string | null;
  // False when the store refused the write.
  set(key: string, value: string): boolean;
  remove(key: string): void;
}

export interface CatalogDeps {
  base(): Promise<string>;
  fetch(url: string, init?: RequestInit): Promise<Response>;
  accountGet(path: string): Promise<Response>;
  storage: Storage;
  kvRead<T>(key: string): Promise<T | null>;
  kvWrite(key: string, value: unknown): Promise<void>;
  now(): number;
  // The contributions overlay: fetched with the index, merged into the list.
  fetchOverlay?(): Promise<unknown>;
  mergeOverlay?(list: CatalogSeries[], overlay: unknown): CatalogSeries[];
}

// The download plans' changes, from the registry; none before it is filled.
const NO_OVERRIDES: PlanOverrides = { any: () => false, withPlanOverride: (s) => s };
const planOverrides = (): PlanOverrides => registry.get("planOverrides") ?? NO_OVERRIDES;

export type PlanStatus = "" | "loading" | "limit" | "error";

function parseTime(text: string | undefined): number {
  const t = text ? Date.parse(text) : NaN;
  return Number.isFinite(t) ? t : NaN;
}

export function isRecent(dateText: string | undefined, days = 7, now = Date.now()): boolean {
  const t = parseTime(dateText);
  return Number.isFinite(t) && now - t <= days * 86_400_000;
}

function normalizeUpdates(v: unknown): CatalogUpdates {
  const o = (v && typeof v === "object" ? v : {}) as { updates?: unknown; windowDays?: unknown };
  const updates = o.updates && typeof o.updates === "object" && !Array.isArray(o.updates) ? (o.updates as CatalogUpdates["updates"]) : {};
  const days = typeof o.windowDays === "number" && o.windowDays > 0 ? o.windowDays : 7;
  return { updates, windowDays: days };
}

export function createCatalog(deps: CatalogDeps) {
  let index: CatalogSeries[] = [];
  let overlay: unknown = null;
  let updates: CatalogUpdates = { updates: {}, windowDays: 7 };
  const plans = new Map<string, PlanCacheEntry>();
  const missing = new Map<string, number>();
  const inFlight = new Set<string>();
  let queue: string[] = [];
  let runner: Promise<void> | null = null;
  let limitMessage = "";
  let pauseUntil = 0;
  let refreshing = false;
  let writeTimer: ReturnType<typeof setTimeout> | null = null;
  let built: CatalogSeries[] | null = null;
  const listeners = new Set<() => void>();

  const changed = () => {
    built = null;
    for (const fn of [...listeners]) fn();
  };
  const plansChanged = () => {
    changed();
    sendWindowEvent(WindowEvents.catalogPlans);
  };

  function scheduleCacheWrite(): void {
    if (writeTimer) clearTimeout(writeTimer);
    writeTimer = setTimeout(() => {
      writeTimer = null;
      deps.kvWrite(KV_PLANS, Object.fromEntries(plans)).catch(() => {});
    }, CACHE_WRITE_MS);
  }

  // The index kept from the last start, moving the older one-key form.
  function cachedIndex(): CatalogSeries[] | null {
    try {
      const old = deps.storage.get(KEYS.old);
      if (old !== null) {
        deps.storage.remove(KEYS.old);
        deps.storage.remove(KEYS.oldTs);
        const list = JSON.parse(old) as unknown;
        if (Array.isArray(list)) {
          const at = deps.now() - MIGRATED_AGE_MS;
          let moved = false;
          const stripped = (list as CatalogSeries[]).map((s) => {
            const id = idOf(s);
            if (Array.isArray(s.volumePlan) && id && !plans.has(id)) {
              plans.set(id, { plan: s.volumePlan, at });
              moved = true;
            }
            const { volumePlan: _plan, ...rest } = s;
            return rest;
          });
          if (moved) scheduleCacheWrite();
          storeIndex(stripped);
          return stripped;
        }
      }
      const raw = deps.storage.get(KEYS.index);
      if (raw === null) return null;
      const list = JSON.parse(raw) as unknown;
      return Array.isArray(list) ? (list as CatalogSeries[]) : null;
    } catch {
      return null;
    }
  }

  // A large index can pass the local-storage quota; IndexedDB keeps it then.
  function storeIndex(list: CatalogSeries[]): void {
    const text = JSON.stringify(list);
    if (deps.storage.set(KEYS.index, text)) return;
    deps.kvWrite(KV_INDEX, text).catch(() => {});
  }

  async function cachedIndexAnywhere(): Promise<CatalogSeries[] | null> {
    const local = cachedIndex();
    if (local) return local;
    try {
      const text = await deps.kvRead<string>(KV_INDEX);
      const list = text ? (JSON.parse(text) as unknown) : null;
      return Array.isArray(list) ? (list as CatalogSeries[]) : null;
    } catch {
      return null;
    }
  }

  async function fetchIndex(): Promise<CatalogSeries[]> {
    try {
      const res = await deps.fetch(`${await deps.base()}/api/catalog/index`, { headers: { accept: "application/json" }, cache: "no-cache" });
      if (!res.ok) throw new Error(`http ${res.status}`);
      const list = (await res.json()) as unknown;
      if (Array.isArray(list) && list.length) {
        storeIndex(list as CatalogSeries[]);
        return list as CatalogSeries[];
      }
    } catch {
      // the cached index stays
    }
    return (await cachedIndexAnywhere()) ?? [];
  }

  async function fetchCatalogUpdates(): Promise<CatalogUpdates> {
    try {
      const res = await deps.fetch(`${await deps.base()}/api/catalog/updates?t=${deps.now()}`, {
        headers: { accept: "application/json" },
        cache: "no-store",
      });
      if (!res.ok) throw new Error(`http ${res.status}`);
      const feed = normalizeUpdates(await res.json());
      deps.storage.set(KEYS.updates, JSON.stringify(feed));
      return feed;
    } catch {
      try {
        const stored = deps.storage.get(KEYS.updates);
        if (stored) return normalizeUpdates(JSON.parse(stored));
      } catch {
        // fall through to the empty feed
      }
      return { updates: {}, windowDays: 7 };
    }
  }

  const cacheRead: Promise<void> = deps
    .kvRead<Record<string, PlanCacheEntry>>(KV_PLANS)
    .then((stored) => {
      if (stored && typeof stored === "object")
        for (const [id, e] of Object.entries(stored)) if (e && Array.isArray(e.plan) && !plans.has(id)) plans.set(id, e);
    })
    .catch(() => {})
    .then(() => plansChanged());

  function isStale(id: string, now: number): boolean {
    const entry = plans.get(id);
    if (!entry) {
      const reported = missing.get(id);
      return reported === undefined || now - reported > PLAN_FRESH_MS;
    }
    if (now - entry.at > PLAN_FRESH_MS) return true;
    const changedAt = parseTime(updates.updates[id]?.volumePlanUpdatedAt);
    return Number.isFinite(changedAt) && changedAt > entry.at;
  }

  async function runBatches(): Promise<void> {
    while (queue.length && !limitMessage) {
      const batch = queue.slice(0, BATCH);
      queue = queue.slice(BATCH);
      try {
        const res = await deps.accountGet(`/api/catalog/plans?ids=${batch.map(encodeURIComponent).join(",")}`);
        if (res.status === 429) {
          let detail = "";
          try {
            const body = (await res.json()) as { detail?: unknown };
            detail = typeof body?.detail === "string" ? body.detail : "";
          } catch {
            // not JSON: the standard text
          }
          limitMessage = detail || LIMIT_TEXT;
          break;
        }
        if (!res.ok) throw new Error(`http ${res.status}`);
        const body = (await res.json()) as { plans?: Record<string, unknown>; missing?: unknown };
        const now = deps.now();
        for (const [id, plan] of Object.entries(body?.plans ?? {}))
          if (Array.isArray(plan)) plans.set(String(id), { plan: plan as PlanVolume[], at: now });
        if (Array.isArray(body?.missing)) for (const id of body.missing) missing.set(String(id), now);
        scheduleCacheWrite();
        plansChanged();
      } catch {
        pauseUntil = deps.now() + PAUSE_MS;
        break;
      } finally {
        for (const id of batch) inFlight.delete(id);
      }
    }
    for (const id of queue) inFlight.delete(id);
    queue = [];
    plansChanged();
  }

  async function requestPlans(ids: readonly (string | number | undefined | null)[]): Promise<void> {
    await cacheRead;
    const now = deps.now();
    const wanted = [...new Set(ids.map((i) => (i === undefined || i === null ? "" : String(i))))].filter(
      (id) => id && !/^u\d+$/.test(id) && !inFlight.has(id) && isStale(id, now),
    );
    if (!wanted.length || limitMessage || now < pauseUntil) return runner ?? undefined;
    for (const id of wanted) inFlight.add(id);
    queue.push(...wanted);
    plansChanged();
    if (!runner) runner = runBatches().finally(() => (runner = null));
    return runner;
  }

  function refreshStalePlans(): Promise<void> {
    const now = deps.now();
    return requestPlans([...plans.keys()].filter((id) => isStale(id, now)));
  }

  function planStatus(series: CatalogSeries | null | undefined): PlanStatus {
    const id = idOf(series);
    if (!id) return "";
    if (inFlight.has(id)) return "loading";
    if (series?.volumePlan?.length || plans.has(id)) return "";
    if (limitMessage) return "limit";
    if (deps.now() < pauseUntil && !missing.has(id)) return "error";
    return "";
  }

  // Covers at their thumbnail size in the index's own records (stored as
  // fetched), so the list does not copy every record to change its cover.
  function withThumbs(list: CatalogSeries[]): CatalogSeries[] {
    for (const s of list) {
      if (!s || typeof s !== "object") continue;
      const cover = thumbCoverUrl(s.coverImage);
      if (cover !== (s.coverImage ?? "")) s.coverImage = cover;
    }
    return list;
  }

  function build(): CatalogSeries[] {
    let list = index.map((s) => {
      const entry = plans.get(idOf(s));
      return entry ? { ...s, volumePlan: entry.plan } : s;
    });
    if (overlay !== null && deps.mergeOverlay) list = deps.mergeOverlay(list, overlay);
    list = list.map((s) => {
      const cover = thumbCoverUrl(s.coverImage);
      return cover === (s.coverImage ?? "") ? s : { ...s, coverImage: cover };
    });
    const overrides = planOverrides();
    if (overrides.any()) list = list.map((s) => overrides.withPlanOverride(s));
    // A finished series' chapters beyond its plan that close its last volume.
    return list.map((s) => {
      if (!s.volumePlan?.length) return s;
      const tail = planExtras(s).tail;
      return tail.length ? { ...s, planTail: tail } : s;
    });
  }

  function catalog(): CatalogSeries[] {
    if (!built) built = build();
    return built;
  }

  async function loadIndexAndOverlay(): Promise<void> {
    const [list, ov] = await Promise.all([fetchIndex(), deps.fetchOverlay?.().catch(() => null) ?? Promise.resolve(null)]);
    if (list.length) index = withThumbs(list);
    if (ov !== null && ov !== undefined) overlay = ov;
    changed();
  }

  async function refreshCatalog(): Promise<void> {
    refreshing = true;
    changed();
    try {
      await loadIndexAndOverlay();
    } finally {
      refreshing = false;
      changed();
    }
  }

  async function ensurePlan(series: CatalogSeries): Promise<CatalogSeries> {
    const id = idOf(series);
    if (!id || series.volumePlan?.length) return series;
    await requestPlans([id]);
    const entry = plans.get(id);
    if (!entry) return series;
    let withPlan: CatalogSeries = { ...series, volumePlan: entry.plan };
    if (overlay !== null && deps.mergeOverlay) withPlan = deps.mergeOverlay([withPlan], overlay)[0] ?? withPlan;
    return planOverrides().withPlanOverride(withPlan);
  }

  // Start: the cached index at once, then the network.
  async function start(): Promise<void> {
    if (!index.length) {
      const cached = await cachedIndexAnywhere();
      if (cached) index = withThumbs(cached);
      changed();
    }
    const feed = fetchCatalogUpdates().then((f) => {
      updates = f;
      changed();
    });
    await Promise.all([loadIndexAndOverlay(), feed]);
    await cacheRead;
    await refreshStalePlans();
  }

  // The index kept from the last start is there at once.
  index = withThumbs(cachedIndex() ?? []);

  const state = {
    start,
    catalog,
    requestPlans,
    refreshStalePlans,
    planStatus,
    ensurePlan,
    refreshCatalog,
    fetchCatalogUpdates,
    planLimitMessage: () => limitMessage,
    refreshing: () => refreshing,
    updates: () => updates,
    setUpdates(feed: CatalogUpdates) {
      updates = feed;
      changed();
      void refreshStalePlans();
    },
    subscribe(fn: () => void): () => void {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    rebuild: changed,
    cacheRead: () => cacheRead,
  };
  return state;
}

export type CatalogState = ReturnType<typeof createCatalog>;

// Recomputed when an override is written or synced settings arrive.
export function watchPlanOverrides(state: CatalogState): () => void {
  const off1 = onWindowEvent(WindowEvents.planOverride, () => state.rebuild());
  const off2 = onWindowEvent(WindowEvents.settingsSynced, () => state.rebuild());
  return () => {
    off1();
    off2();
  };
}
