// The presence publisher: rebuilds the activity after every change of the
// view, the series, the reading position, the settings, idleness or the
// window's visibility, and hands it to the backend spaced by a 1500 ms
// debounce (a clear goes at once). It also asks for the first connection,
// to tell the user once that presence is on.
import { registry } from "../model/registry";
import { onDiscordChanged, loadDiscord, announced, webServiceOrigin, type DiscordSettings } from "./settings";
import { buildActivity, readingKey, volumeOf, type Clocks, type CollectionsData, type DiscordActivity, type PresencePage, type PresenceSeries } from "./logic";
import type { PresenceStatus } from "./api";

export const PUBLISH_DELAY_MS = 1500;
export const IDLE_CHECK_MS = 15_000;
export const ANNOUNCE_POLL_MS = 4000;
const INPUT_EVENTS = ["pointermove", "pointerdown", "keydown", "wheel", "touchstart"] as const;

// Sends only what differs from the last text sent; of a quick series only
// the last goes out.
export function createPublisher(send: (a: DiscordActivity | null) => void, delayMs = PUBLISH_DELAY_MS) {
  let lastSent: string | undefined;
  let pending: ReturnType<typeof setTimeout> | null = null;
  let pendingText = "";
  const cancel = () => {
    if (pending !== null) clearTimeout(pending);
    pending = null;
  };
  return {
    publish(activity: DiscordActivity | null) {
      const text = JSON.stringify(activity);
      if (pending !== null && text === pendingText) return;
      // A newer text replaces the pending one, also when it is the one shown.
      cancel();
      if (text === lastSent) return;
      const go = () => {
        pending = null;
        lastSent = text;
        send(activity);
      };
      if (activity === null) go();
      else {
        pendingText = text;
        pending = setTimeout(go, delayMs);
      }
    },
    cancel,
  };
}

export interface ReaderSource {
  get(): { reader: PresencePage | null; volumeStarts: number[]; volumeNumbers: number[] };
  subscribe(fn: () => void): () => void;
}

export interface PresenceDeps {
  send(a: DiscordActivity | null): Promise<unknown>;
  status(): Promise<PresenceStatus>;
  visible(): Promise<boolean>;
  now(): number;
  origin(): string;
  collections(): CollectionsData;
  activeDownloads(): number;
  // tells of changes to the two above
  watch?(fn: () => void): () => void;
}

export interface ShellInputs {
  view: string;
  cur: PresenceSeries | null;
}

export function createPresence(deps: PresenceDeps) {
  let settings: DiscordSettings = loadDiscord();
  let shell: ShellInputs = { view: "library", cur: null };
  let readerSource: ReaderSource | null = null;
  let unsubscribeReader: (() => void) | null = null;
  let visible = true;
  let onFirstConnect: () => void = () => {};
  const secs = () => Math.floor(deps.now() / 1000);
  const clocks: Clocks = { program: secs(), series: secs(), chapter: secs() };
  let key = "";
  let chapter: number | null = null;
  let page: number | null = null;
  let lastInput = deps.now();
  let idleSince: number | null = null;
  let current: DiscordActivity | null = null;
  let announcePoll: ReturnType<typeof setInterval> | null = null;
  const publisher = createPublisher((a) => void deps.send(a).catch(() => {}));

  const readerPage = (): PresencePage | null => (shell.view === "reader" ? (readerSource?.get().reader ?? null) : null);

  function markInput() {
    lastInput = deps.now();
    if (idleSince !== null) {
      idleSince = null;
      return true;
    }
    return false;
  }

  // Clocks and the last-input time follow the view, the chapter and the page.
  function follow() {
    const r = readerPage();
    const k = readingKey(shell.view, shell.cur);
    const c = r?.chapter_index ?? null;
    const p = r?.page_index ?? null;
    if (k !== key) clocks.series = secs();
    if (k !== key || c !== chapter) clocks.chapter = secs();
    key = k;
    chapter = c;
    page = p;
  }

  let lastView = shell.view;
  function recompute() {
    const r = readerPage();
    const before = { view: lastView, chapter, page };
    follow();
    if (before.view !== shell.view || before.chapter !== chapter || before.page !== page) markInput();
    lastView = shell.view;
    const src = readerSource?.get();
    const volume = r && src ? volumeOf(r.chapter_index, src.volumeStarts, src.volumeNumbers) : null;
    current = buildActivity(
      settings,
      { view: shell.view, cur: shell.cur, reader: r, volume, activeDownloads: deps.activeDownloads(), collectionsData: deps.collections() },
      clocks,
      idleSince !== null ? { since: idleSince } : null,
      visible,
      deps.origin(),
    );
    publisher.publish(current);
    watchFirstConnection();
  }

  function watchFirstConnection() {
    const wanted = current !== null && !announced.get();
    if (!wanted) {
      if (announcePoll !== null) clearInterval(announcePoll);
      announcePoll = null;
      return;
    }
    if (announcePoll !== null) return;
    announcePoll = setInterval(() => {
      void deps
        .status()
        .then((st) => {
          if (!st.connected || announcePoll === null || announced.get()) return;
          clearInterval(announcePoll);
          announcePoll = null;
          announced.set();
          onFirstConnect();
        })
        .catch(() => {});
    }, ANNOUNCE_POLL_MS);
  }

  function checkIdle() {
    if (idleSince !== null) return;
    const minutes = Number.isFinite(settings.idleMinutes) ? settings.idleMinutes : 5;
    if (deps.now() - lastInput < minutes * 60_000) return;
    idleSince = Math.floor(lastInput / 1000);
    recompute();
  }

  function askVisible() {
    void deps.visible().then((v) => {
      if (v === visible) return;
      visible = v;
      recompute();
    });
  }

  return {
    start(o: { onFirstConnect?: () => void } = {}): () => void {
      onFirstConnect = o.onFirstConnect ?? (() => {});
      const onInput = () => {
        if (markInput()) recompute();
      };
      const opts = { capture: true, passive: true } as const;
      for (const e of INPUT_EVENTS) window.addEventListener(e, onInput, opts);
      document.addEventListener("visibilitychange", askVisible);
      window.addEventListener("focus", askVisible);
      const idleTimer = setInterval(checkIdle, IDLE_CHECK_MS);
      const offSettings = onDiscordChanged(() => {
        settings = loadDiscord();
        recompute();
      });
      const offWatch = deps.watch?.(recompute);
      askVisible();
      recompute();
      return () => {
        offWatch?.();
        for (const e of INPUT_EVENTS) window.removeEventListener(e, onInput, opts);
        document.removeEventListener("visibilitychange", askVisible);
        window.removeEventListener("focus", askVisible);
        clearInterval(idleTimer);
        if (announcePoll !== null) clearInterval(announcePoll);
        announcePoll = null;
        offSettings();
        publisher.cancel();
      };
    },
    // The main view's inputs, on every render.
    update(next: ShellInputs) {
      if (next.view === shell.view && next.cur === shell.cur) return;
      shell = next;
      recompute();
    },
    attachReader(src: ReaderSource | null) {
      unsubscribeReader?.();
      readerSource = src;
      unsubscribeReader = src ? src.subscribe(() => shell.view === "reader" && recompute()) : null;
      recompute();
    },
    activity: () => current,
  };
}

// The user's collections and the download queue, from the registry.
export function defaultPresenceDeps(api: Pick<PresenceDeps, "send" | "status" | "visible">): PresenceDeps {
  return {
    ...api,
    now: () => Date.now(),
    origin: webServiceOrigin,
    collections: () => ({ collections: registry.get("collections")?.list() ?? [] }),
    activeDownloads: () => registry.get("downloadQueue")?.activeCount() ?? 0,
    watch(fn) {
      const offs = [registry.get("collections")?.subscribe(fn), registry.get("downloadQueue")?.subscribe(fn)];
      return () => offs.forEach((off) => off?.());
    },
  };
}
