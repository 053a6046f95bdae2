// The phone bridge: publishes what the phone may read (the reader snapshot,
// the tools blob, the organizable series, the activity list, the task
// statuses), answers its reader commands and drains its task and control
// queues. Started with the main interface; while the catalog server is off
// its sets are no-ops and its takes answer nothing.
import type { SeriesRecord } from "../model/series";
import { createStore } from "../model/store";
import type { Unlisten } from "../platform";
import { looseChapterSeries, type PhoneClient } from "./client";
import { createRemoteJobs, type JobDeps, type PhoneNeighbours, type RemoteJobs } from "./jobs";
import { activityItems, librarySignature, organizable, readerSnapshot, recentSeries, toolsBlob, type LinkSource } from "./logic";
import { handleRemoteCommand, type ReaderPort, type ShellPort } from "./remote";

export const READER_FIRST_MS = 60;
export const READER_EVERY_MS = 5000;
export const TOOLS_EVERY_MS = 30000;
export const ORGANIZABLE_SETTLE_MS = 2000;
export const TASKS_EVERY_MS = 3000;
export const CONTROLS_EVERY_MS = 4000;

// The title keys of the organizable series, for the catalog screen.
export const organizableTitles = createStore<Set<string>>(new Set());

export type BridgeDeps = Omit<JobDeps, "takeTasks" | "setTasks"> & {
  client: PhoneClient;
  listen(event: string, fn: (payload: unknown) => void): Promise<Unlisten>;
  subscribeLibrary(fn: () => void): () => void;
  activity: { get(): { kind: string; title: string; detail?: string; at: number }[]; subscribe(fn: () => void): () => void };
  linkSources: { get(): LinkSource[]; set(v: LinkSource[]): void };
  looseChapterSeries?: typeof looseChapterSeries;
  seams: PhoneNeighbours;
};

export function createPhoneBridge(deps: BridgeDeps) {
  let shell: ShellPort | null = null;
  let reader: ReaderPort | null = null;
  let offReader: (() => void) | null = null;
  let live = false;
  const offs: (() => void)[] = [];
  const every = (ms: number, fn: () => void) => {
    const t = setInterval(fn, ms);
    offs.push(() => clearInterval(t));
  };

  const jobs: RemoteJobs = createRemoteJobs({ ...deps, takeTasks: deps.client.takeTasks, setTasks: deps.client.setTasks });

  // Reader snapshot: published 60 ms after each change, then every 5 s.
  let lastReader = "";
  let readerFirst: ReturnType<typeof setTimeout> | null = null;
  let readerEvery: ReturnType<typeof setInterval> | null = null;
  // The library's list is replaced on every change, never edited, so the
  // recent list is worked out once per list rather than on every turn.
  let recentFor: readonly SeriesRecord[] | null = null;
  let recentList: ReturnType<typeof recentSeries> = [];
  function recentNow() {
    const entries = deps.entries();
    if (entries !== recentFor) {
      recentFor = entries;
      recentList = recentSeries(entries);
    }
    return recentList;
  }
  function readerState(): Record<string, unknown> {
    const st = reader?.get();
    const recent = recentNow();
    if (!st) return readerSnapshot({ shown: false, series: null, page: null, partner: null, chapterLabels: [], volumes: [], mode: "", direction: "", book: false, autoTurn: false, autoTurnSecs: 0, fullscreen: false, recent });
    const numbers = st.volumeNumbers ?? [];
    return readerSnapshot({
      shown: !!shell?.readerShown(),
      series: st.series,
      page: st.reader,
      partner: st.readerNext,
      chapterLabels: st.readerChapters.map((c) => c.label),
      volumes: st.volumeStarts.map((start, i) => ({ n: Number.isFinite(numbers[i]) ? numbers[i] : i + 1, start })),
      mode: st.readerMode,
      direction: st.readerDirection,
      book: !!st.bookOn,
      autoTurn: st.autoTurn,
      autoTurnSecs: st.autoTurnSecs,
      fullscreen: st.readerFullscreen,
      recent,
    });
  }
  function stopReaderTimers() {
    if (readerFirst) clearTimeout(readerFirst);
    if (readerEvery) clearInterval(readerEvery);
    readerFirst = readerEvery = null;
  }
  function rebuildReader() {
    if (!live) return;
    const snap = readerState();
    const text = JSON.stringify(snap);
    if (text === lastReader) return;
    lastReader = text;
    stopReaderTimers();
    const send = () => void deps.client.setReaderState(snap);
    readerFirst = setTimeout(() => {
      readerFirst = null;
      send();
      readerEvery = setInterval(send, READER_EVERY_MS);
    }, READER_FIRST_MS);
  }

  // Tools blob: at start and every 30 s.
  async function publishTools() {
    let sources = deps.linkSources.get();
    try {
      const fresh = await deps.seams.sourceServer?.linkSources();
      if (Array.isArray(fresh)) {
        sources = fresh;
        deps.linkSources.set(fresh);
      }
    } catch {
      // the saved list stands
    }
    if (!live) return;
    await deps.client.setTools(toolsBlob(deps.seams.savedFlows(), sources));
    // a server started after the library settled gets the list too
    if (lastOrganizable) await deps.client.setLibraryMeta(lastOrganizable);
  }

  // Organizable series: 2 s after the library signature settles.
  let lastSignature: string | null = null;
  let lastOrganizable: string[] | null = null;
  let settle: ReturnType<typeof setTimeout> | null = null;
  async function publishOrganizable() {
    const roots = [...deps.roots()];
    if (!roots.length) {
      organizableTitles.set(new Set());
      lastOrganizable = [];
      return deps.client.setLibraryMeta([]);
    }
    const loose = await (deps.looseChapterSeries ?? looseChapterSeries)(roots);
    if (!live) return;
    const { ids, titles } = organizable(deps.entries(), loose);
    organizableTitles.set(titles);
    lastOrganizable = ids;
    await deps.client.setLibraryMeta(ids);
  }
  // True when the series themselves changed, not only a reading position.
  function libraryChanged(): boolean {
    const sig = librarySignature(deps.entries());
    if (sig === lastSignature) return false;
    lastSignature = sig;
    if (settle) clearTimeout(settle);
    settle = setTimeout(() => {
      settle = null;
      publishOrganizable().catch(() => {});
    }, ORGANIZABLE_SETTLE_MS);
    return true;
  }

  const publishActivity = () => void deps.client.setActivity(activityItems(deps.activity.get()));

  // Controls: the only taker of the control queue.
  let takingControls = false;
  async function takeControls() {
    if (takingControls) return;
    takingControls = true;
    try {
      for (const c of await deps.client.takeControls()) {
        if (!c || typeof c !== "object") continue;
        if (deps.seams.downloadControls?.handle(c)) continue;
        if (c.action === "cancel") jobs.cancel(String(c.id));
      }
    } finally {
      takingControls = false;
    }
  }
  let controlTimer: ReturnType<typeof setInterval> | null = null;
  function restartControls() {
    if (controlTimer) clearInterval(controlTimer);
    controlTimer = setInterval(() => void takeControls(), CONTROLS_EVERY_MS);
    void takeControls();
  }

  function start(): () => void {
    live = true;
    // A registration that lands after this run stopped is undone at once,
    // so a quick stop and start never leaves two listeners.
    let mine = true;
    let unlisten: Unlisten | null = null;
    void deps.listen("remote:command", (p) => {
      if (shell) handleRemoteCommand(p, shell, reader);
    }).then((off) => (mine ? (unlisten = off) : off()));
    offs.push(() => {
      mine = false;
      unlisten?.();
    });

    offs.push(deps.subscribeLibrary(() => {
      rebuildReader();
      if (libraryChanged()) void jobs.intake();
    }));
    offs.push(deps.activity.subscribe(publishActivity));
    const offDownloads = deps.seams.downloadControls?.subscribe(restartControls);
    if (offDownloads) offs.push(offDownloads);

    rebuildReader();
    void publishTools();
    every(TOOLS_EVERY_MS, () => void publishTools());
    libraryChanged();
    publishActivity();
    void jobs.intake();
    every(TASKS_EVERY_MS, () => void jobs.intake());
    restartControls();

    return () => {
      live = false;
      stopReaderTimers();
      if (settle) clearTimeout(settle);
      if (controlTimer) clearInterval(controlTimer);
      offs.splice(0).forEach((off) => off());
      lastReader = "";
      lastSignature = null;
    };
  }

  return {
    start,
    attachShell(port: ShellPort | null) {
      shell = port;
      rebuildReader();
    },
    attachReader(port: ReaderPort | null) {
      if (port === reader) return;
      offReader?.();
      reader = port;
      offReader = port ? port.subscribe(rebuildReader) : null;
      rebuildReader();
    },
    // The shell calls this when the reader view shows or hides.
    viewChanged: () => rebuildReader(),
    jobs,
  };
}

export type PhoneBridge = ReturnType<typeof createPhoneBridge>;
