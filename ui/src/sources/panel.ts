// The Suwayomi card and its dialog: the phase, the card's note and button,
// and the panel's state with its actions. The components only draw this.
import type { ManagedStatus, PingResult, SetupProgress, UpdateInfo } from "../model/suwayomi";
import { errorText, isUnreachable, reachText } from "../platform/errors";
import { checkUpdate, installAndStart, installSource, managedStatus, ping, stopManaged, uninstallServer, updateServer } from "./api";
import { idleSpan, isAsleep } from "./gate";
import { idleMinutes, MANAGED_URL, saveConn, storedUrl } from "./settings";

export type Phase = "connected" | "starting" | "paused" | "stopped" | "absent";

export const PILLS: Record<Phase, string> = {
  connected: "Connected",
  starting: "Starting up…",
  paused: "Paused · starts when needed",
  stopped: "Installed · stopped",
  absent: "Not connected",
};

export function phaseOf(p: PingResult | null, m: ManagedStatus | null, asleep = isAsleep()): Phase {
  if (p?.connected) return "connected";
  if (m?.running) return "starting";
  if (m?.installed && asleep) return "paused";
  if (m?.installed) return "stopped";
  return "absent";
}

export const plural = (n: number, word: string): string => `${n} ${word}${n === 1 ? "" : "s"}`;

// The card's span for a paused server: "a while" with the setting off.
export const pausedSpan = (m: number): string => (m === 0 ? "a while" : idleSpan(m));

// A failed step keeps the raw answer for "Details".
export type Progress = SetupProgress | { phase: "error"; label: string; detail?: string };

// The address of a server the user set up themselves; empty for none or the managed one.
export function ownServerUrl(url = storedUrl()): string {
  const u = url.trim().replace(/\/+$/, "");
  return u && u !== MANAGED_URL ? u : "";
}

export const unreachableAt = (url: string): string => `Suwayomi can't be reached at ${url}. Check that it is running and that the address is right.`;

// What the last check of a running server answered, in words.
export function lastCheckText(p: PingResult | null): string {
  const m = p?.message?.trim();
  if (!m) return "The server runs but hasn't answered its checks yet.";
  return isUnreachable(m) ? "The server runs but doesn't answer its checks yet." : `The server runs but its last check answered: ${m}`;
}

export type CardButton = "details" | "add-source" | "update" | "open" | "start" | "install" | "get" | null;

export interface CardCase {
  note: string;
  button: CardButton;
  // the progress display stands in for the note
  progress?: boolean;
}

export interface PanelView {
  ping: PingResult | null;
  status: ManagedStatus | null;
  update: UpdateInfo | null;
  progress: Progress | null;
  managed: boolean;
  // a server the user configured, when it isn't the managed one
  ownUrl?: string;
}

export function cardCase(v: PanelView, phase: Phase, minutes = idleMinutes()): CardCase {
  const { ping: p, progress, update } = v;
  if (progress && progress.phase !== "error") return { note: progress.label, button: null, progress: true };
  if (progress) return { note: progress.label, button: "details" };
  if (p?.connected && p.sources === 0) return { note: "Almost there — add a source to start downloading.", button: "add-source" };
  if (p?.connected && v.status?.running && update?.update_available)
    return { note: `Update available${update.latest ? ` · ${update.latest}` : ""}.`, button: "update" };
  if (p?.connected) return { note: `Ready — ${plural(p.sources, "source")} available.`, button: "open" };
  if (v.ownUrl && (phase === "absent" || !v.managed)) return { note: unreachableAt(v.ownUrl), button: null };
  if (v.managed && phase === "stopped") return { note: "Installed, but the server isn't running.", button: "start" };
  if (v.managed && phase === "paused")
    return { note: `Turned off after ${pausedSpan(minutes)} without use. It starts on its own when you search or download.`, button: "start" };
  if (v.managed && phase === "starting") return { note: p?.message ? lastCheckText(p) : "Starting up…", button: null };
  if (v.managed) return { note: "Not installed — a one-time ~330 MB download.", button: "install" };
  return { note: "Run Suwayomi and Varnel connects automatically.", button: "get" };
}

// The percentage of a download with a known size; null for a bar without a measure.
export function progressPercent(p: Progress): number | null {
  if (p.phase !== "download" || !("total" in p) || !(p.total > 0)) return null;
  return Math.min(100, Math.round((p.done / p.total) * 100));
}

const NO_REPOSITORY = /not\s*found|unknown|no\s*such|extension|repositor/i;
export const NO_REPOSITORY_TEXT = "Couldn't install Weeb Central. Make sure you added a repository in Suwayomi first (Step 1), then try again.";

export type Action = "test" | "start" | "install" | "stop" | "uninstall" | "update" | "source" | "recheck";

export const BUSY: Record<Action, string> = {
  test: "Testing…",
  start: "Starting…",
  install: "Installing…",
  stop: "Stopping…",
  uninstall: "Uninstalling…",
  update: "Updating…",
  source: "Installing…",
  recheck: "Checking…",
};

export interface ResultLine {
  ok: boolean;
  text: string;
}

export interface PanelState extends PanelView {
  busy: Action | null;
  result: ResultLine | null;
  sourceResult: ResultLine | null;
  confirming: boolean;
}

export const INITIAL: PanelState = {
  ping: null,
  status: null,
  update: null,
  progress: null,
  managed: true,
  busy: null,
  result: null,
  sourceResult: null,
  confirming: false,
};

export const REFRESH_EVERY_MS = 3500;
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

// The panel's actions over a state it reads and patches.
export function panelActions(get: () => PanelState, patch: (p: Partial<PanelState>) => void) {
  const refresh = async (): Promise<{ ping: PingResult; status: ManagedStatus }> => {
    const [p, status] = await Promise.all([ping(undefined, false), managedStatus()]);
    const wasRunning = get().status?.running ?? false;
    patch({ ping: p, status, ownUrl: ownServerUrl(), ...(status.running ? {} : { update: null }) });
    if (status.running && !wasRunning) void checkUpdate().then((update) => patch({ update }));
    return { ping: p, status };
  };

  const run = async (action: Action, fn: () => Promise<void>): Promise<void> => {
    if (get().busy) return;
    patch({ busy: action });
    try {
      await fn();
    } finally {
      patch({ busy: null });
    }
  };

  const setup = async (action: "install" | "start" | "update", first: SetupProgress): Promise<boolean> => {
    patch({ progress: first });
    const onProgress = (p: SetupProgress) => patch({ progress: p });
    try {
      if (action === "update") await updateServer(onProgress);
      else await installAndStart(onProgress);
      await saveConn({ url: MANAGED_URL });
      await refresh();
      patch({ progress: null });
      return true;
    } catch (e) {
      patch({ progress: { phase: "error", label: reachText(e, "the Suwayomi download server"), detail: errorText(e) } });
      return false;
    }
  };

  const installDefaultSource = async (): Promise<void> => {
    try {
      const r = await installSource(null);
      if (r.installed) {
        await refresh();
        patch({ sourceResult: { ok: true, text: `${r.name || "Source"} installed — you can download now.` } });
      } else patch({ sourceResult: { ok: false, text: NO_REPOSITORY_TEXT } });
    } catch (e) {
      const text = errorText(e);
      patch({ sourceResult: { ok: false, text: NO_REPOSITORY.test(text) ? NO_REPOSITORY_TEXT : text } });
    }
  };

  return {
    refresh,
    confirm: () => patch({ confirming: true }),
    cancelConfirm: () => patch({ confirming: false }),
    test: () =>
      run("test", async () => {
        try {
          const p = await ping(undefined, true);
          await refresh().catch(() => {});
          patch({ ping: p });
          if (p.connected)
            patch({ result: { ok: true, text: `Connected${p.version ? ` · v${p.version.replace(/^v/, "")}` : ""} · ${plural(p.sources, "source")}` } });
          else patch({ result: { ok: false, text: p.message && !isUnreachable(p.message) ? p.message : `Couldn't reach Suwayomi at ${storedUrl() || MANAGED_URL}` } });
        } catch (e) {
          patch({ result: { ok: false, text: errorText(e) } });
        }
      }),
    install: () => run("install", async () => void (await setup("install", { phase: "download", done: 0, total: 0, label: "Preparing…" }))),
    start: () => run("start", async () => void (await setup("start", { phase: "start", done: 0, total: 0, label: "Starting…" }))),
    stop: () =>
      run("stop", async () => {
        try {
          await stopManaged();
          patch({ ping: { connected: false, version: null, sources: 0, message: "Stopped" } });
          await sleep(1200);
          await refresh();
          patch({ result: { ok: false, text: "Server stopped." } });
        } catch (e) {
          patch({ result: { ok: false, text: errorText(e) } });
        }
      }),
    uninstall: () =>
      run("uninstall", async () => {
        try {
          const s = await uninstallServer();
          patch({ confirming: false, update: null });
          const p = await ping(undefined, true).catch(() => null);
          patch({
            ping: p ?? { connected: false, version: null, sources: 0, message: "Uninstalled" },
            status: s ?? { installed: false, running: false },
            result: { ok: true, text: "Managed Suwayomi uninstalled." },
          });
        } catch (e) {
          patch({ result: { ok: false, text: errorText(e) } });
        }
      }),
    update: () =>
      run("update", async () => {
        if (!(await setup("update", { phase: "download", done: 0, total: 0, label: "Preparing update…" }))) return;
        const info = await checkUpdate();
        patch({ update: info, result: { ok: true, text: `Updated to ${info.current ?? "the latest version"}.` } });
      }),
    source: () => run("source", installDefaultSource),
    recheck: () =>
      run("recheck", async () => {
        try {
          const { ping: p } = await refresh();
          if (p.connected && p.sources > 0) patch({ sourceResult: { ok: true, text: `Found ${plural(p.sources, "source")} — you're ready to download.` } });
          else await installDefaultSource();
        } catch (e) {
          patch({ sourceResult: { ok: false, text: errorText(e) } });
        }
      }),
  };
}

export type PanelActions = ReturnType<typeof panelActions>;

export { onSuwayomiRequest, requestSuwayomi, takeSuwayomiRequest, type PluginsRequest } from "../model/suwayomi";
