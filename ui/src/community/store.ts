// The own profile: loading, writes, the publish schedule and presence.
import type { CatalogSeries, CollectionsData } from "../catalog";
import { readReadingLog, type ReadingLog } from "../model/progress";
import { buildSnapshot, profileErrorText, progressList, type OwnProfile, type ProfileSettings, type ProgressEntry } from "./profile";
import { processBanner, processPhoto } from "./pictures";

export const APP_VERSION = "0.11.0";

export interface StoreDeps {
  request<T>(path: string, opts?: { method?: string; body?: string }): Promise<T | undefined>;
  deviceId(): Promise<string>;
  progress?(): ProgressEntry[];
  log?(): ReadingLog;
  now?(): number;
}

export interface ProfileView {
  me: OwnProfile | null;
  error: string;
}

export function createProfileStore(deps: StoreDeps) {
  let account: string | null = null;
  let catalog: readonly CatalogSeries[] = [];
  let collections: CollectionsData = { status: {}, collections: [], updatedAt: 0 };
  let view: ProfileView = { me: null, error: "" };
  let timer: ReturnType<typeof setTimeout> | null = null;
  let every: ReturnType<typeof setInterval> | null = null;
  let generation = 0;
  const listeners = new Set<() => void>();

  const set = (v: Partial<ProfileView>) => {
    view = { ...view, ...v };
    for (const l of [...listeners]) l();
  };
  const now = () => (deps.now ? deps.now() : Date.now());

  const arm = (ms = 45000) => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      void publishNow().catch(() => undefined);
    }, ms);
  };
  const onLogged = () => arm(45000);

  // Timers and listeners live only while `me` is there and the catalog is not empty.
  function schedule(): void {
    const on = !!view.me && catalog.length > 0;
    if (on && !every) {
      arm(3000);
      every = setInterval(() => void publishNow().catch(() => undefined), 30 * 60000);
      window.addEventListener("varnel:reading-logged", onLogged);
      window.addEventListener("varnel:progress-synced", onLogged);
    } else if (!on && every) {
      clearInterval(every);
      every = null;
      if (timer) clearTimeout(timer);
      timer = null;
      window.removeEventListener("varnel:reading-logged", onLogged);
      window.removeEventListener("varnel:progress-synced", onLogged);
    }
  }

  async function reload(): Promise<void> {
    if (!account) return;
    const g = generation;
    set({ error: "" });
    try {
      const me = await deps.request<OwnProfile>("/api/profile/me");
      if (g !== generation) return;
      set({ me: me ?? null, error: "" });
    } catch (e) {
      if (g !== generation) return;
      set({ error: profileErrorText(e) });
    }
    schedule();
  }

  function setAccount(id: string | null): void {
    if (id === account) return;
    account = id;
    generation += 1;
    set({ me: null, error: "" });
    schedule();
    if (id) void reload();
  }

  async function write(path: string, method: string, body?: unknown): Promise<OwnProfile | undefined> {
    try {
      const me = await deps.request<OwnProfile>(path, { method, ...(body !== undefined ? { body: JSON.stringify(body) } : {}) });
      if (me) set({ me, error: "" });
      return me;
    } catch (e) {
      throw new Error(profileErrorText(e));
    }
  }

  async function publishNow(patch?: ProfileSettings): Promise<void> {
    if (!view.me && !patch) return;
    const settings = { ...(view.me?.settings ?? {}), ...(patch ?? {}) };
    const log = deps.log ? deps.log() : readReadingLog();
    const snapshot = buildSnapshot({
      catalog,
      collections,
      settings,
      progress: deps.progress ? deps.progress() : progressList(),
      log,
      now: now(),
    });
    const device = await deps.deviceId().catch(() => "");
    try {
      const me = await deps.request<OwnProfile>("/api/profile/me", {
        method: "PUT",
        body: JSON.stringify({
          ...(patch ? { settings: patch } : {}),
          snapshot,
          activity: { device, days: log },
          milestones: { chapters: snapshot.stats.chapters, completed: snapshot.stats.completed },
          version: APP_VERSION,
        }),
      });
      set({ me: me ?? view.me, error: "" });
    } catch (e) {
      const text = profileErrorText(e);
      set({ error: text });
      throw new Error(text);
    }
  }

  return {
    get: () => view,
    subscribe(fn: () => void): () => void {
      listeners.add(fn);
      return () => void listeners.delete(fn);
    },
    setAccount,
    setCatalog(list: readonly CatalogSeries[]): void {
      catalog = list;
      schedule();
    },
    setCollections(data: CollectionsData): void {
      const changed = data !== collections;
      collections = data;
      if (changed && view.me) arm(5000);
    },
    collections: () => collections,
    catalog: () => catalog,
    reload,
    publishNow,
    async updateSettings(patch: ProfileSettings): Promise<void> {
      if (view.me) set({ me: { ...view.me, settings: { ...(view.me.settings ?? {}), ...patch } } });
      await publishNow(patch);
    },
    async setUsername(username: string): Promise<void> {
      await write("/api/profile/me/username", "PUT", { username });
      arm(1000);
    },
    async uploadAvatar(file: Blob): Promise<boolean> {
      const body = await processPhoto(file);
      await write("/api/profile/me/avatar", "POST", body);
      return !!body.still;
    },
    removeAvatar: () => write("/api/profile/me/avatar", "DELETE").then(() => undefined),
    setMascot: (mascot: string | null) => write("/api/profile/me/mascot", "PUT", { mascot }).then(() => undefined),
    async uploadBanner(file: Blob): Promise<void> {
      const image = await processBanner(file);
      await write("/api/profile/me/banner", "POST", { image });
      arm(1000);
    },
    removeBanner: () => write("/api/profile/me/banner", "DELETE").then(() => undefined),
    end(): void {
      generation += 1;
      view = { ...view, me: null };
      schedule();
    },
  };
}

export type ProfileStore = ReturnType<typeof createProfileStore>;

export interface PresenceDeps {
  send(reading: { title: string; id: string | null } | null): Promise<unknown>;
  hidden(): boolean;
}

// Beats at once and every 120 s while signed in; restarts when the account
// or the open series changes. Hidden with nothing open skips the beat.
export function createPresence(deps: PresenceDeps) {
  let account: string | null = null;
  let open: { title: string; id: string | null } | null = null;
  let timer: ReturnType<typeof setInterval> | null = null;
  const beat = () => {
    if (!account) return;
    if (!open && deps.hidden()) return;
    void deps.send(open).catch(() => undefined);
  };
  const restart = () => {
    if (timer) clearInterval(timer);
    timer = null;
    if (!account) return;
    beat();
    timer = setInterval(beat, 120000);
  };
  return {
    update(id: string | null, series: { title: string; id: string | null } | null): void {
      const same = id === account && (open?.title ?? null) === (series?.title ?? null) && (open?.id ?? null) === (series?.id ?? null);
      account = id;
      open = series;
      if (!same) restart();
    },
    stop(): void {
      account = null;
      restart();
    },
  };
}

export class ProfileNotFound extends Error {}

// Another reader's profile; a 404 is "not found" (shown as private).
export async function fetchPublicProfile(get: (path: string) => Promise<Response>, username: string): Promise<Record<string, unknown>> {
  const res = await get(`/api/profile/u/${encodeURIComponent(username)}`);
  if (res.status === 404) {
    let detail = "";
    try {
      const v = (await res.json()) as { detail?: unknown };
      if (typeof v?.detail === "string") detail = v.detail;
    } catch {
      // no detail
    }
    throw new ProfileNotFound(detail || "This profile isn't available.");
  }
  if (!res.ok) throw new Error(`HTTP ${res.status}`);
  try {
    return (await res.json()) as Record<string, unknown>;
  } catch (e) {
    throw new Error(profileErrorText(e));
  }
}
