// Keeps reading progress and the synced settings in step with the account
// while signed in. Every request failure is silent: local data stays and
// goes again with the next push.
import { loadProgress, saveProgress } from "../model/progress";
import { onWindowEvent, sendWindowEvent, WindowEvents } from "../model/windowEvents";
import {
  buildUpload,
  changedKeys,
  mergeProgressEntries,
  settingsToApply,
  signatureOf,
  takeSnapshot,
  titleEntries,
  type ProgressEntries,
  type Snapshot,
} from "./logic";

type Request = <T>(path: string, opts?: { method?: string; body?: string }) => Promise<T | undefined>;

export const PROGRESS_DEBOUNCE_MS = 4000;
export const SETTINGS_CHECK_MS = 4000;
export const SETTINGS_DEBOUNCE_MS = 3000;
export const FOCUS_PULL_AFTER_MS = 60000;

export interface SyncDeps {
  request: Request;
  storage: Storage;
  now?: () => number;
}

export function createSync({ request, storage, now = Date.now }: SyncDeps) {
  // Progress.
  let progressOn = false;
  let progressTimer: ReturnType<typeof setTimeout> | null = null;
  let progressRunning = false;
  let progressAgain = false;
  let offProgress: (() => void) | null = null;

  function mergeRemote(entries: unknown): void {
    const { merged, changed } = mergeProgressEntries(loadProgress() as unknown as ProgressEntries, entries);
    if (!changed) return;
    saveProgress(merged as never);
    sendWindowEvent(WindowEvents.progressSynced);
  }

  function setProgressSync(on: boolean): void {
    if (on === progressOn) return;
    progressOn = on;
    if (on) offProgress = onWindowEvent(WindowEvents.progressChanged, () => scheduleProgressPush());
    else {
      offProgress?.();
      offProgress = null;
      if (progressTimer) clearTimeout(progressTimer);
      progressTimer = null;
    }
  }

  async function pullProgress(): Promise<void> {
    if (!progressOn) return;
    try {
      const a = await request<{ entries?: unknown }>("/api/progress");
      if (a && a.entries) mergeRemote(a.entries);
    } catch {
      // silent
    }
  }

  function scheduleProgressPush(): void {
    if (!progressOn) return;
    if (progressTimer) clearTimeout(progressTimer);
    progressTimer = setTimeout(() => {
      progressTimer = null;
      void pushProgress();
    }, PROGRESS_DEBOUNCE_MS);
  }

  async function pushProgress(): Promise<void> {
    if (!progressOn) return;
    if (progressRunning) {
      progressAgain = true;
      return;
    }
    progressRunning = true;
    try {
      const entries = titleEntries(loadProgress() as unknown as ProgressEntries);
      const a = await request<{ entries?: unknown }>("/api/progress", { method: "PUT", body: JSON.stringify({ entries }) });
      if (a && a.entries) mergeRemote(a.entries);
    } catch {
      // silent
    } finally {
      progressRunning = false;
      if (progressAgain) {
        progressAgain = false;
        scheduleProgressPush();
      }
    }
  }

  // Settings.
  let settingsOn = false;
  let baseline: Snapshot = {};
  let lastSignature = "";
  const dirty = new Set<string>();
  let lastPull = 0;
  let settingsTimer: ReturnType<typeof setTimeout> | null = null;
  let checkTimer: ReturnType<typeof setInterval> | null = null;
  let settingsRunning = false;
  let settingsAgain = false;
  const snapshot = () => takeSnapshot(storage);

  function rebase(): void {
    baseline = snapshot();
    lastSignature = signatureOf(baseline);
  }

  const onUnload = () => void pushSettings();
  const onFocus = () => {
    if (now() - lastPull > FOCUS_PULL_AFTER_MS) void pullSettings();
  };

  function check(): void {
    const snap = snapshot();
    const sig = signatureOf(snap);
    if (sig === lastSignature) return;
    lastSignature = sig;
    for (const k of changedKeys(baseline, snap)) dirty.add(k);
    if (dirty.size) scheduleSettingsPush();
  }

  function setSettingsSync(on: boolean): void {
    if (on === settingsOn) return;
    settingsOn = on;
    if (on) {
      rebase();
      dirty.clear();
      checkTimer = setInterval(check, SETTINGS_CHECK_MS);
      window.addEventListener("beforeunload", onUnload);
      window.addEventListener("focus", onFocus);
    } else {
      if (checkTimer) clearInterval(checkTimer);
      checkTimer = null;
      if (settingsTimer) clearTimeout(settingsTimer);
      settingsTimer = null;
      dirty.clear();
      window.removeEventListener("beforeunload", onUnload);
      window.removeEventListener("focus", onFocus);
    }
  }

  function scheduleSettingsPush(): void {
    if (!settingsOn) return;
    if (settingsTimer) clearTimeout(settingsTimer);
    settingsTimer = setTimeout(() => {
      settingsTimer = null;
      void pushSettings();
    }, SETTINGS_DEBOUNCE_MS);
  }

  // Writes the remote values that may be taken; answers whether any was.
  function apply(remote: unknown): boolean {
    const writes = settingsToApply(remote, (k) => storage.getItem(k), dirty);
    for (const [k, v] of Object.entries(writes)) storage.setItem(k, v);
    return Object.keys(writes).length > 0;
  }

  async function pushSettings(): Promise<void> {
    if (!settingsOn || dirty.size === 0) return;
    if (settingsRunning) {
      settingsAgain = true;
      return;
    }
    settingsRunning = true;
    try {
      const send = [...dirty];
      // Without the account's current set an upload would drop other
      // devices' keys: nothing goes, the keys stay dirty.
      const got = await request<{ settings?: unknown }>("/api/settings");
      const remote = (got && got.settings && typeof got.settings === "object" ? got.settings : {}) as Snapshot;
      const upload = buildUpload(remote, snapshot(), send);
      const a = await request<{ settings?: unknown }>("/api/settings", { method: "PUT", body: JSON.stringify({ settings: upload, updatedAt: now() }) });
      for (const k of send) dirty.delete(k);
      if (a && a.settings) {
        const changed = apply(a.settings);
        rebase();
        if (changed) sendWindowEvent(WindowEvents.settingsSynced);
      }
    } catch {
      // silent: the keys stay dirty
    } finally {
      settingsRunning = false;
      if (settingsAgain) {
        settingsAgain = false;
        scheduleSettingsPush();
      }
    }
  }

  async function pullSettings(): Promise<void> {
    if (!settingsOn) return;
    lastPull = now();
    try {
      const a = await request<{ settings?: unknown; updatedAt?: unknown }>("/api/settings");
      const s = a?.settings;
      const at = typeof a?.updatedAt === "number" ? a.updatedAt : 0;
      if (s && typeof s === "object" && Object.keys(s).length > 0 && at > 0) {
        const changed = apply(s);
        rebase();
        if (changed) sendWindowEvent(WindowEvents.settingsSynced);
      } else {
        for (const k of Object.keys(snapshot())) dirty.add(k);
        scheduleSettingsPush();
      }
    } catch {
      // silent
    }
  }

  return {
    setProgressSync,
    pullProgress,
    scheduleProgressPush,
    setSettingsSync,
    pullSettings,
    pushSettings,
    dirtyKeys: () => new Set(dirty),
  };
}

export type AccountSync = ReturnType<typeof createSync>;

// The sign-in effects of sync: on for a user, off for nobody.
export function syncEffect(sync: AccountSync) {
  return {
    signedIn() {
      sync.setProgressSync(true);
      void sync.pullProgress().finally(() => sync.scheduleProgressPush());
      sync.setSettingsSync(true);
      void sync.pullSettings();
    },
    signedOut() {
      sync.setProgressSync(false);
      sync.setSettingsSync(false);
    },
  };
}
