// The music player's engine: one store for every music screen, the library
// from the backend's scan, one queue of local songs and YouTube videos with
// shuffle, repeat and crossfade, two audio elements, the YouTube frame, the
// saved preferences and queue, the system's media controls, and the
// collections (favorites, playlists, saved YouTube entries).
import { kvGet, kvSet } from "../model/kv";
import { music as keys, MUSIC_LIBRARY_KV } from "../model/keys";
import type { MusicTrack } from "../model/music";
import { errorText, hasBackend, mapSchemeUrl, plugin } from "../platform";
import { isUnreachable } from "../platform/errors";
import { oembed, scanMusic, searchHits, setRoots } from "./api";
import { DESKTOP_ONLY, describeVideos, expandPlaylist, frame, type PageAnswer } from "./frame";
import { isYouTubePath, parseYouTubeLink, playlistUrl, watchUrl, youTubeRecord } from "./links";

const NO_ANSWER = "YouTube didn't answer. Check your connection and try again.";

export type Repeat = "off" | "all" | "one";
export interface Playlist {
  id: string;
  name: string;
  paths: string[];
}
export type SavedEntry =
  | { kind: "video"; key: string; path: string }
  | {
      kind: "playlist";
      key: string;
      listId: string;
      title: string;
      author: string;
      art: string;
      paths: string[];
      start: string | null;
    };

export interface MusicState {
  folders: string[];
  tracks: MusicTrack[];
  byPath: Map<string, MusicTrack>;
  yt: Record<string, MusicTrack>;
  ytSaved: SavedEntry[];
  ytOn: boolean;
  unavailable: Record<string, string>;
  favorites: string[];
  playlists: Playlist[];
  loaded: boolean;
  scanning: boolean;
  queue: string[];
  original: string[] | null;
  index: number;
  playing: boolean;
  buffering: boolean;
  shuffle: boolean;
  repeat: Repeat;
  volume: number;
  crossfade: number;
  opacity: number;
  muted: boolean;
  time: number;
  duration: number;
  error: string;
}

// The part of an audio element the player uses.
export interface AudioLike {
  src: string;
  currentTime: number;
  readonly duration: number;
  volume: number;
  muted: boolean;
  preload: string;
  play(): Promise<void>;
  pause(): void;
  load(): void;
  removeAttribute(name: string): void;
  getAttribute(name: string): string | null;
  addEventListener(type: string, fn: () => void): void;
}

export interface PlayerDeps {
  createAudio(): AudioLike;
  random(): number;
  desktop(): boolean;
  frame: typeof frame;
  describeVideos: typeof describeVideos;
  expandPlaylist: typeof expandPlaylist;
}

export const CROSSFADES = [0, 3, 6, 9, 12] as const;
const SESSION_MAX = 3000;
const YT_MESSAGES: Record<number, string> = {
  2: "That isn't a valid YouTube video.",
  5: "YouTube couldn't play this video here.",
  100: "This video was removed or is private.",
  101: "That video is private, removed, or its owner doesn't allow playing it outside YouTube.",
  150: "That video is private, removed, or its owner doesn't allow playing it outside YouTube.",
};
export const NONE_PLAYABLE = "None of the songs in the queue can be played here.";
const CANT_PLAY_FILE = "This file can't be played here.";

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const lower = (s: string) => s.toLowerCase();
const collator = typeof Intl !== "undefined" ? new Intl.Collator() : null;
const cmpText = (a: string, b: string) => (collator ? collator.compare(a, b) : a < b ? -1 : a > b ? 1 : 0);

export function libraryOrder(a: MusicTrack, b: MusicTrack): number {
  const ka = lower(a.album_artist || a.artist),
    kb = lower(b.album_artist || b.artist);
  return (
    cmpText(ka, kb) ||
    cmpText(lower(a.album), lower(b.album)) ||
    a.disc - b.disc ||
    a.track - b.track ||
    cmpText(a.title, b.title)
  );
}

// A later entry replaces an earlier one's data and keeps its place.
export function dedupeByPath(list: MusicTrack[]): MusicTrack[] {
  const at = new Map<string, number>();
  const out: MusicTrack[] = [];
  for (const t of list) {
    const i = at.get(t.path);
    if (i === undefined) {
      at.set(t.path, out.length);
      out.push(t);
    } else out[i] = t;
  }
  return out;
}

// Does folder F cover path P.
export function folderCovers(folder: string, path: string): boolean {
  const sep = folder.includes("\\") && !folder.includes("/") ? "\\" : "/";
  const prefix = folder.endsWith(sep) ? folder : folder + sep;
  return path.startsWith(prefix);
}

export function shuffled<T>(list: T[], p: number, random: () => number): T[] {
  const rest = list.slice();
  const first = p >= 0 && p < rest.length ? rest.splice(p, 1) : [];
  for (let i = rest.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [rest[i], rest[j]] = [rest[j]!, rest[i]!];
  }
  return [...first, ...rest];
}

export function timeText(s: number): string {
  if (!Number.isFinite(s) || s < 0) return "0:00";
  const t = Math.floor(s);
  const h = Math.floor(t / 3600),
    m = Math.floor((t % 3600) / 60),
    sec = String(t % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${sec}` : `${m}:${sec}`;
}

function newId(): string {
  return "pl" + Date.now().toString(36) + Math.random().toString(36).slice(2, 6).padEnd(4, "0");
}

function readRepeat(v: unknown): Repeat {
  return v === "all" || v === "one" ? v : "off";
}

function isTrack(v: unknown): v is MusicTrack {
  return !!v && typeof v === "object" && typeof (v as MusicTrack).path === "string";
}

function initialState(): MusicState {
  const prefs = keys.prefs.get();
  const session = keys.session.get();
  const ytStore = keys.youtube.get();
  const lists = keys.lists.get();
  const yt: Record<string, MusicTrack> = {};
  const tracksObj = ytStore.tracks;
  if (tracksObj && typeof tracksObj === "object")
    for (const [k, v] of Object.entries(tracksObj as Record<string, unknown>)) if (isTrack(v)) yt[k] = v;
  const strings = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
  const queue = strings(session.queue);
  const index = typeof session.index === "number" && session.index >= -1 && session.index < queue.length ? session.index : -1;
  const opacity = typeof prefs.opacity === "number" && Number.isFinite(prefs.opacity) ? clamp(prefs.opacity, 0.3, 1) : 1;
  const cf = CROSSFADES.includes(prefs.crossfade as 0) ? (prefs.crossfade as number) : 6;
  return {
    folders: keys.folders.get(),
    tracks: [],
    byPath: new Map(),
    yt,
    ytSaved: Array.isArray(ytStore.items) ? (ytStore.items as SavedEntry[]).filter((e) => e && typeof e.key === "string") : [],
    ytOn: false,
    unavailable: {},
    favorites: strings(lists.favorites),
    playlists: Array.isArray(lists.playlists)
      ? (lists.playlists as Playlist[]).filter((p) => p && typeof p.id === "string").map((p) => ({ ...p, paths: strings(p.paths) }))
      : [],
    loaded: false,
    scanning: false,
    queue,
    original: null,
    index,
    playing: false,
    buffering: false,
    shuffle: prefs.shuffle === true,
    repeat: readRepeat(prefs.repeat),
    volume: typeof prefs.volume === "number" && Number.isFinite(prefs.volume) ? clamp(prefs.volume, 0, 1) : 0.8,
    crossfade: cf,
    opacity,
    muted: false,
    time: 0,
    duration: 0,
    error: "",
  };
}

export class MusicPlayer {
  private s: MusicState;
  private subs = new Set<() => void>();
  private els: [AudioLike, AudioLike];
  private active = 0;
  private hasSource = false;
  private savedTime: number | null;
  private metaSeek: number | null = null;
  private lastSave = 0;
  private scanWanted = false;
  private started = false;
  private fade: { timer: ReturnType<typeof setInterval>; finish: () => void } | null = null;
  private ytLoaded: string | null = null;
  private loadNo = 0;
  private ytPlays = false;
  private ytErrorFor = -1;
  private retry: ReturnType<typeof setTimeout> | null = null;
  readonly deps: PlayerDeps;

  constructor(deps: Partial<PlayerDeps> = {}) {
    this.deps = {
      createAudio: () => document.createElement("audio"),
      random: Math.random,
      desktop: hasBackend,
      frame,
      describeVideos,
      expandPlaylist,
      ...deps,
    };
    this.s = initialState();
    const session = keys.session.get();
    this.savedTime = typeof session.time === "number" && session.time > 0 ? session.time : null;
    this.els = [this.deps.createAudio(), this.deps.createAudio()];
    this.els.forEach((el, i) => this.wire(el, i));
    this.deps.frame.subscribe((a) => this.onYouTube(a));
    this.applyOpacity(this.s.opacity);
    this.mediaSessionActions();
  }

  // --- store ---
  snapshot = (): MusicState => this.s;
  subscribe = (fn: () => void): (() => void) => {
    this.subs.add(fn);
    return () => this.subs.delete(fn);
  };
  private set(patch: Partial<MusicState>) {
    this.s = { ...this.s, ...patch };
    for (const fn of [...this.subs]) fn();
  }

  record(path: string | undefined): MusicTrack | undefined {
    if (path === undefined) return undefined;
    return this.s.byPath.get(path) ?? this.s.yt[path];
  }
  current(): MusicTrack | undefined {
    return this.record(this.s.queue[this.s.index]);
  }
  private currentPath(): string | undefined {
    return this.s.index >= 0 ? this.s.queue[this.s.index] : undefined;
  }
  private currentIsYouTube(): boolean {
    const p = this.currentPath();
    return p !== undefined && isYouTubePath(p) && !this.s.byPath.has(p);
  }
  private get el(): AudioLike {
    return this.els[this.active]!;
  }

  // --- storage ---
  private savePrefs() {
    const { shuffle, repeat, volume, crossfade, opacity } = this.s;
    keys.prefs.set({ shuffle, repeat, volume, crossfade, opacity });
  }
  private saveSession() {
    this.lastSave = Date.now();
    const { queue, index, time } = this.s;
    keys.session.set(queue.length > SESSION_MAX ? {} : { queue, index, time: Math.floor(time) });
  }
  private saveLists() {
    keys.lists.set({ favorites: this.s.favorites, playlists: this.s.playlists });
  }
  private saveYouTube() {
    keys.youtube.set({ items: this.s.ytSaved, tracks: this.s.yt });
  }

  // --- library ---
  async startup(): Promise<void> {
    if (this.started || !this.deps.desktop()) return;
    this.started = true;
    if (this.s.folders.length === 0) {
      this.set({ loaded: true });
      return;
    }
    await setRoots(this.s.folders).catch(() => {});
    const cached = await kvGet<unknown>(MUSIC_LIBRARY_KV).catch(() => undefined);
    if (Array.isArray(cached)) {
      this.applyLibrary(cached.filter(isTrack));
      if (this.current() && !this.currentIsYouTube()) this.load(false);
    }
    await this.rescan();
    if (!this.hasSource && this.current() && !this.currentIsYouTube()) this.load(false);
  }

  applyLibrary(list: MusicTrack[]) {
    const tracks = dedupeByPath(list);
    const byPath = new Map(tracks.map((t) => [t.path, t]));
    const cur = this.currentPath();
    const queue = this.s.queue.filter((p) => byPath.has(p) || p in this.s.yt);
    const original = this.s.original?.filter((p) => byPath.has(p) || p in this.s.yt) ?? null;
    const index = cur === undefined ? -1 : queue.indexOf(cur);
    this.set({ tracks, byPath, loaded: true, queue, original, index });
  }

  async rescan(): Promise<void> {
    if (!this.deps.desktop()) return;
    if (this.s.scanning) {
      this.scanWanted = true;
      return;
    }
    this.set({ scanning: true });
    try {
      do {
        this.scanWanted = false;
        const folders = this.s.folders;
        await setRoots(folders);
        const found = await scanMusic(folders);
        const list = dedupeByPath(found).sort(libraryOrder);
        this.applyLibrary(list);
        kvSet(MUSIC_LIBRARY_KV, list);
      } while (this.scanWanted);
    } catch (e) {
      console.error("music scan failed", e);
    } finally {
      this.set({ scanning: false });
    }
  }

  // Asks the system's folder picker; answers the picker's failure, "" otherwise.
  async addFolders(): Promise<string> {
    let picked: string | string[] | null;
    try {
      picked = await plugin<string | string[] | null>("dialog", "open", {
        directory: true,
        multiple: true,
        title: "Choose your music folder",
      });
    } catch (e) {
      return errorText(e) || "Couldn't open the folder picker.";
    }
    const list = picked === null || picked === undefined ? [] : Array.isArray(picked) ? picked : [picked];
    await this.addFolderPaths(list);
    return "";
  }

  // Adds folders to play from (picked or typed) and scans them.
  async addFolderPaths(list: readonly unknown[]): Promise<void> {
    const fresh = list.filter((f, i): f is string => typeof f === "string" && !!f && !this.s.folders.includes(f) && list.indexOf(f) === i);
    if (!fresh.length) return;
    const folders = [...this.s.folders, ...fresh];
    keys.folders.set(folders);
    this.set({ folders });
    await this.rescan();
  }

  async removeFolder(folder: string): Promise<void> {
    const folders = this.s.folders.filter((f) => f !== folder);
    keys.folders.set(folders);
    this.set({ folders });
    const cur = this.currentPath();
    if (cur !== undefined && !this.currentIsYouTube() && !folders.some((f) => folderCovers(f, cur))) {
      this.pausePlayback();
      this.set({ queue: [], original: null, index: -1 });
      this.load(false);
      this.saveSession();
    }
    await this.rescan();
  }

  // --- audio ---
  private wire(el: AudioLike, i: number) {
    el.preload = "auto";
    el.volume = this.s.volume;
    const mine = (fn: () => void) => () => {
      if (i === this.active && !this.currentIsYouTube()) fn();
    };
    el.addEventListener("play", mine(() => this.set({ playing: true, error: "" })));
    el.addEventListener("pause", mine(() => this.set({ playing: false })));
    el.addEventListener("waiting", mine(() => this.set({ buffering: true })));
    el.addEventListener("playing", mine(() => this.set({ buffering: false })));
    el.addEventListener(
      "loadedmetadata",
      mine(() => {
        const seek = this.metaSeek;
        this.metaSeek = null;
        if (seek !== null && Number.isFinite(el.duration) && seek < el.duration) el.currentTime = seek;
        this.set({ duration: Number.isFinite(el.duration) ? el.duration : this.s.duration });
      }),
    );
    el.addEventListener(
      "timeupdate",
      mine(() => {
        this.set({ time: el.currentTime });
        if (Date.now() - this.lastSave > 5000) this.saveSession();
        this.positionState();
        this.checkCrossfade();
      }),
    );
    el.addEventListener(
      "ended",
      mine(() => {
        if (this.s.repeat === "one") {
          el.currentTime = 0;
          el.play().catch(() => {});
        } else this.skipNext(true);
      }),
    );
    el.addEventListener(
      "error",
      mine(() => {
        if (el.getAttribute("src")) this.set({ playing: false, buffering: false, error: CANT_PLAY_FILE });
      }),
    );
  }

  private unload(el: AudioLike) {
    el.pause();
    el.removeAttribute("src");
    el.load();
  }

  private load(play: boolean) {
    this.endFade();
    this.cancelRetry();
    const rec = this.current();
    if (rec && this.currentIsYouTube()) {
      this.loadYouTube(rec, play);
      return;
    }
    if (this.s.ytOn) {
      this.deps.frame.stop();
      this.set({ ytOn: false });
    }
    this.ytLoaded = null;
    if (!rec) {
      this.unload(this.el);
      this.hasSource = false;
      this.set({ time: 0, duration: 0, playing: false, buffering: false });
      return;
    }
    this.metaSeek = this.savedTime;
    this.savedTime = null;
    this.set({ time: 0, duration: rec.duration, error: "", buffering: play });
    const el = this.el;
    el.src = mapSchemeUrl(rec.src);
    this.hasSource = true;
    if (play) el.play().catch(() => this.set({ buffering: false }));
    this.mediaMetadata(rec);
    this.saveSession();
  }

  private loadYouTube(rec: MusicTrack, play: boolean) {
    const el = this.el;
    el.pause();
    el.removeAttribute("src");
    this.hasSource = false;
    const start = this.savedTime ?? 0;
    this.savedTime = null;
    const id = rec.ytId ?? rec.path.slice(3);
    this.ytLoaded = id;
    const no = ++this.loadNo;
    this.ytPlays = play;
    this.set({ time: start, duration: rec.duration, error: "", buffering: play, playing: false });
    this.deps.frame.load(id, play, start).then(
      () => {
        if (no !== this.loadNo) return;
        this.deps.frame.volume(this.s.volume);
        this.deps.frame.mute(this.s.muted);
        this.set({ ytOn: true });
      },
      (e) => {
        if (no !== this.loadNo) return;
        this.ytLoaded = null;
        this.set({ error: errorText(e), playing: false, buffering: false });
      },
    );
    this.mediaMetadata(rec);
    this.saveSession();
  }

  private onYouTube(a: PageAnswer) {
    if (!this.currentIsYouTube()) return;
    const path = this.currentPath()!;
    if (a.type === "state") {
      if (a.state === 1) {
        const unavailable = { ...this.s.unavailable };
        delete unavailable[path];
        this.set({ unavailable, playing: true, buffering: false, error: "" });
      } else if (a.state === 2 || a.state === 5) this.set({ playing: false, buffering: false });
      else if (a.state === 3) this.set({ buffering: true });
      else if (a.state === 0) {
        if (this.s.repeat === "one") {
          this.deps.frame.seek(0);
          this.deps.frame.play();
        } else this.skipNext(true);
      }
    } else if (a.type === "time") {
      this.set({ time: Number(a.t) || 0, duration: Number(a.d) || this.s.duration });
      if (Date.now() - this.lastSave > 5000) this.saveSession();
      this.positionState();
    } else if (a.type === "meta") {
      const rec = this.s.yt[path];
      if (rec && rec.ytId === a.id && a.title && rec.title === "YouTube video") {
        const next = { ...rec, title: a.title, artist: a.author || rec.artist };
        this.set({ yt: { ...this.s.yt, [path]: next } });
        this.saveYouTube();
        this.mediaMetadata(next);
      }
    } else if (a.type === "error") {
      if (this.ytErrorFor === this.loadNo) return;
      this.ytErrorFor = this.loadNo;
      const msg = YT_MESSAGES[a.code] ?? "YouTube couldn't play this video.";
      this.ytLoaded = null;
      const unavailable = { ...this.s.unavailable, [path]: msg };
      this.set({ playing: false, buffering: false, error: msg, unavailable });
      if (!this.ytPlays) return;
      const next = this.s.repeat === "one" ? null : this.nextPlayable(this.s.index, this.s.repeat === "all");
      if (next === null) {
        this.deps.frame.stop();
        const all = this.s.queue.length > 1 && this.s.queue.every((p) => p in unavailable);
        this.set({ ytOn: false, error: all ? NONE_PLAYABLE : msg });
        return;
      }
      const no = this.loadNo;
      this.retry = setTimeout(() => {
        this.retry = null;
        if (no === this.loadNo) this.playAt(next);
      }, 2000);
    }
  }

  private cancelRetry() {
    if (this.retry) clearTimeout(this.retry);
    this.retry = null;
  }

  nextPlayable(i: number, wrap: boolean): number | null {
    const n = this.s.queue.length;
    for (let k = 1; k <= n; k++) {
      if (!wrap && i + k >= n) return null;
      const pos = (((i + k) % n) + n) % n;
      if (!(this.s.queue[pos]! in this.s.unavailable)) return pos;
    }
    return null;
  }

  // --- queue ---
  private paths(list: (MusicTrack | string)[]): string[] {
    const out: string[] = [];
    let yt = this.s.yt,
      changed = false;
    for (const x of list) {
      if (typeof x === "string") out.push(x);
      else {
        out.push(x.path);
        if (x.source === "youtube" && !(x.path in yt)) {
          yt = { ...yt, [x.path]: x };
          changed = true;
        }
      }
    }
    if (changed) {
      this.set({ yt });
      this.saveYouTube();
    }
    return out;
  }

  setQueue(list: (MusicTrack | string)[], start = 0) {
    const paths = this.paths(list);
    if (!paths.length) return;
    if (this.s.shuffle) this.set({ queue: shuffled(paths, start, this.deps.random), original: paths, index: 0 });
    else this.set({ queue: paths, original: null, index: clamp(start, 0, paths.length - 1) });
    this.load(true);
  }

  playAt(pos: number) {
    if (pos < 0 || pos >= this.s.queue.length) return;
    this.set({ index: pos });
    this.load(true);
  }

  insertNext(entries: (MusicTrack | string)[]) {
    const paths = this.paths(entries);
    const at = this.s.index >= 0 ? this.s.index + 1 : 0;
    const queue = [...this.s.queue.slice(0, at), ...paths, ...this.s.queue.slice(at)];
    const none = this.s.index < 0;
    this.set({ queue, original: this.s.original ? [...this.s.original, ...paths] : null });
    this.saveSession();
    if (none) this.playAt(0);
  }

  append(entries: (MusicTrack | string)[]) {
    const paths = this.paths(entries);
    const first = this.s.queue.length;
    this.set({ queue: [...this.s.queue, ...paths], original: this.s.original ? [...this.s.original, ...paths] : null });
    this.saveSession();
    if (this.s.index < 0) this.playAt(first);
  }

  removeFromQueue(pos: number) {
    if (pos === this.s.index || pos < 0 || pos >= this.s.queue.length) return;
    const path = this.s.queue[pos]!;
    const queue = this.s.queue.filter((_, i) => i !== pos);
    let original = this.s.original;
    if (original) {
      const i = original.indexOf(path);
      if (i >= 0) original = original.filter((_, k) => k !== i);
    }
    this.set({ queue, original, index: pos < this.s.index ? this.s.index - 1 : this.s.index });
    this.saveSession();
  }

  toggleShuffle() {
    const cur = this.currentPath();
    if (this.s.shuffle) {
      const queue = this.s.original ?? this.s.queue;
      this.set({ shuffle: false, queue, original: null, index: cur === undefined ? -1 : queue.indexOf(cur) });
    } else {
      const queue = shuffled(this.s.queue, this.s.index, this.deps.random);
      this.set({ shuffle: true, original: this.s.queue, queue, index: cur === undefined ? -1 : 0 });
    }
    this.savePrefs();
    this.saveSession();
  }

  cycleRepeat() {
    const next: Record<Repeat, Repeat> = { off: "all", all: "one", one: "off" };
    this.set({ repeat: next[this.s.repeat] });
    this.savePrefs();
  }

  cycleCrossfade() {
    const i = CROSSFADES.indexOf(this.s.crossfade as 0);
    this.set({ crossfade: CROSSFADES[(i + 1) % CROSSFADES.length]! });
    this.savePrefs();
  }

  setOpacity(v: number) {
    const o = Number.isFinite(v) ? clamp(v, 0.3, 1) : 1;
    this.applyOpacity(o);
    this.set({ opacity: o });
    this.savePrefs();
  }
  private applyOpacity(o: number) {
    if (typeof document !== "undefined") document.documentElement.style.setProperty("--mp-alpha", `${Math.round(o * 100)}%`);
  }

  // --- playback ---
  resume() {
    const rec = this.current();
    if (rec && this.currentIsYouTube()) {
      if (this.ytLoaded === rec.ytId) this.deps.frame.play();
      else this.load(true);
    } else if (rec && !this.hasSource) this.load(true);
    else if (!rec && this.s.tracks.length) this.setQueue(this.s.tracks);
    else if (rec) this.el.play().catch(() => this.set({ buffering: false }));
  }

  pausePlayback() {
    this.endFade();
    this.cancelRetry();
    this.el.pause();
    if (this.currentIsYouTube()) this.deps.frame.pause();
  }

  togglePlay() {
    if (this.s.playing) this.pausePlayback();
    else this.resume();
  }

  skipNext(automatic = false) {
    const n = this.s.queue.length;
    if (!n) return;
    const next = this.nextPlayable(this.s.index, !automatic || this.s.repeat === "all");
    if (next !== null) this.playAt(next);
    else if (automatic) {
      this.pausePlayback();
      this.set({ index: 0, playing: false });
      this.load(false);
    } else this.playAt((this.s.index + 1) % n);
  }

  skipPrevious() {
    if (this.s.time > 3 || this.s.index <= 0) this.seekTo(0);
    else this.playAt(this.s.index - 1);
  }

  seekTo(t: number) {
    if (!Number.isFinite(t)) return;
    if (this.currentIsYouTube()) {
      this.deps.frame.seek(Math.max(0, t));
      this.set({ time: Math.max(0, t) });
      return;
    }
    this.endFade();
    const d = Number.isFinite(this.el.duration) ? this.el.duration : this.s.duration;
    const v = clamp(t, 0, d > 0 ? d : 0);
    this.el.currentTime = v;
    this.set({ time: v });
  }

  setVolume(v: number) {
    const vol = clamp(Number.isFinite(v) ? v : 0, 0, 1);
    if (!this.fade) this.el.volume = vol;
    for (const el of this.els) el.muted = false;
    if (this.s.ytOn) {
      this.deps.frame.volume(vol);
      this.deps.frame.mute(false);
    }
    this.set({ volume: vol, muted: false });
    this.savePrefs();
  }

  toggleMute() {
    const muted = !this.s.muted;
    for (const el of this.els) el.muted = muted;
    if (this.s.ytOn) this.deps.frame.mute(muted);
    this.set({ muted });
  }

  // --- crossfade ---
  private checkCrossfade() {
    if (this.fade || this.s.crossfade <= 0 || !this.s.playing) return;
    const old = this.el;
    const d = Number.isFinite(old.duration) && old.duration > 0 ? old.duration : this.s.duration;
    if (!(d > 0)) return;
    const w = Math.min(this.s.crossfade, d / 3);
    const remaining = d - old.currentTime;
    if (remaining > w) return;
    if (this.s.repeat === "one") return;
    const n = this.s.queue.length;
    const nextPos = this.s.index + 1 < n ? this.s.index + 1 : this.s.repeat === "all" ? 0 : -1;
    if (nextPos < 0) return;
    const nextPath = this.s.queue[nextPos]!;
    const rec = this.s.byPath.get(nextPath);
    if (!rec) return;
    this.active = 1 - this.active;
    const fresh = this.el;
    fresh.src = mapSchemeUrl(rec.src);
    fresh.muted = this.s.muted;
    fresh.volume = 0;
    fresh.play().catch(() => {});
    const span = Math.max(500, remaining * 1000);
    const began = Date.now();
    const finish = () => {
      clearInterval(timer);
      this.fade = null;
      this.unload(old);
      old.volume = this.s.volume;
      fresh.volume = this.s.volume;
    };
    const timer = setInterval(() => {
      const p = Math.min(1, (Date.now() - began) / span);
      fresh.volume = this.s.volume * Math.sin((p * Math.PI) / 2);
      old.volume = this.s.volume * Math.cos((p * Math.PI) / 2);
      if (p >= 1) finish();
    }, 40);
    this.fade = { timer, finish };
    this.set({ index: nextPos, time: 0, duration: rec.duration, error: "" });
    this.mediaMetadata(rec);
    this.saveSession();
  }

  fading(): boolean {
    return this.fade !== null;
  }

  private endFade() {
    this.fade?.finish();
  }

  // --- system media controls ---
  private mediaSessionActions() {
    const ms = typeof navigator !== "undefined" ? navigator.mediaSession : undefined;
    if (!ms) return;
    const set = (a: MediaSessionAction, fn: MediaSessionActionHandler) => {
      try {
        ms.setActionHandler(a, fn);
      } catch {
        // not offered by this webview
      }
    };
    set("play", () => this.resume());
    set("pause", () => this.pausePlayback());
    set("nexttrack", () => this.skipNext(false));
    set("previoustrack", () => this.skipPrevious());
    set("seekto", (d) => this.seekTo(Number(d.seekTime)));
  }
  private mediaMetadata(rec: MusicTrack) {
    const ms = typeof navigator !== "undefined" ? navigator.mediaSession : undefined;
    if (!ms || typeof MediaMetadata === "undefined") return;
    ms.metadata = new MediaMetadata({
      title: rec.title,
      artist: rec.artist,
      album: rec.album,
      artwork: rec.art ? [{ src: rec.art }] : [],
    });
  }
  private positionState() {
    const ms = typeof navigator !== "undefined" ? navigator.mediaSession : undefined;
    const d = this.s.duration;
    if (!ms?.setPositionState || !Number.isFinite(d) || d <= 0) return;
    try {
      ms.setPositionState({ duration: d, position: Math.min(this.s.time, d), playbackRate: 1 });
    } catch {
      // a position the webview refuses
    }
  }

  // --- collections ---
  private storeRecords(tracks: MusicTrack[]) {
    const add = tracks.filter((t) => t.source === "youtube" && !(t.path in this.s.yt));
    if (!add.length) return;
    const yt = { ...this.s.yt };
    for (const t of add) yt[t.path] = t;
    this.set({ yt });
    this.saveYouTube();
  }

  toggleFavorite(track: MusicTrack) {
    this.storeRecords([track]);
    const has = this.s.favorites.includes(track.path);
    this.set({ favorites: has ? this.s.favorites.filter((p) => p !== track.path) : [track.path, ...this.s.favorites] });
    this.saveLists();
  }

  createPlaylist(name: string, tracks: MusicTrack[] = []): string {
    this.storeRecords(tracks);
    const id = newId();
    const paths = [...new Set(tracks.map((t) => t.path))];
    this.set({ playlists: [...this.s.playlists, { id, name: name.trim() || "New playlist", paths }] });
    this.saveLists();
    return id;
  }

  addToPlaylist(id: string, tracks: MusicTrack[]): number {
    const pl = this.s.playlists.find((p) => p.id === id);
    if (!pl) return 0;
    this.storeRecords(tracks);
    const fresh = [...new Set(tracks.map((t) => t.path))].filter((p) => !pl.paths.includes(p));
    this.set({ playlists: this.s.playlists.map((p) => (p.id === id ? { ...p, paths: [...p.paths, ...fresh] } : p)) });
    this.saveLists();
    return fresh.length;
  }

  renamePlaylist(id: string, name: string) {
    const n = name.trim();
    if (!n) return;
    this.set({ playlists: this.s.playlists.map((p) => (p.id === id ? { ...p, name: n } : p)) });
    this.saveLists();
  }

  removeFromPlaylist(id: string, path: string) {
    this.set({
      playlists: this.s.playlists.map((p) => (p.id === id ? { ...p, paths: p.paths.filter((x) => x !== path) } : p)),
    });
    this.saveLists();
  }

  deletePlaylist(id: string) {
    this.set({ playlists: this.s.playlists.filter((p) => p.id !== id) });
    this.saveLists();
  }

  saveYouTubeEntry(entry: SavedEntry, records: MusicTrack[]) {
    const yt = { ...this.s.yt };
    for (const r of records) yt[r.path] = r;
    this.set({ yt, ytSaved: [entry, ...this.s.ytSaved.filter((e) => e.key !== entry.key)] });
    this.saveYouTube();
  }

  forgetYouTubeEntry(key: string) {
    const ytSaved = this.s.ytSaved.filter((e) => e.key !== key);
    const used = new Set<string>([...this.s.queue, ...this.s.favorites, ...this.s.playlists.flatMap((p) => p.paths)]);
    for (const e of ytSaved) for (const p of e.kind === "video" ? [e.path] : e.paths) used.add(p);
    const yt: Record<string, MusicTrack> = {};
    for (const [k, v] of Object.entries(this.s.yt)) if (used.has(k)) yt[k] = v;
    this.set({ ytSaved, yt });
    this.saveYouTube();
  }

  entryPaths(e: SavedEntry): string[] {
    return e.kind === "video" ? [e.path] : e.paths.filter((p) => p in this.s.yt);
  }

  playEntry(e: SavedEntry) {
    const paths = this.entryPaths(e);
    if (e.kind === "video") this.setQueue(paths);
    else {
      const at = e.start ? paths.indexOf(e.start) : -1;
      this.setQueue(paths, at < 0 ? 0 : at);
    }
  }

  playSearchResult(rec: MusicTrack) {
    this.saveYouTubeEntry({ kind: "video", key: rec.path, path: rec.path }, [rec]);
    if (this.s.index < 0) this.setQueue([rec]);
    else {
      this.insertNext([rec]);
      this.playAt(this.s.index + 1);
    }
  }

  async addYouTubeLink(text: string): Promise<SavedEntry> {
    const link = parseYouTubeLink(text);
    if (!link) throw new Error("That isn't a YouTube link.");
    if (!this.deps.desktop()) throw new Error(DESKTOP_ONLY);
    if (link.listId) {
      const ids = await this.deps.expandPlaylist(link.listId);
      const [info, records] = await Promise.all([
        oembed(playlistUrl(link.listId)).catch(() => null),
        this.deps.describeVideos(ids),
      ]);
      if (!records.length) throw new Error("None of that playlist's videos can be played here.");
      const paths = records.map((r) => r.path);
      const start = link.videoId && paths.includes(`yt:${link.videoId}`) ? `yt:${link.videoId}` : null;
      const entry: SavedEntry = {
        kind: "playlist",
        key: `ytl:${link.listId}`,
        listId: link.listId,
        title: info?.title || "YouTube playlist",
        author: info?.author || "",
        art: records[0]!.art,
        paths,
        start,
      };
      this.saveYouTubeEntry(entry, records);
      return entry;
    }
    const id = link.videoId!;
    let info: { title: string; author: string } | null = null;
    try {
      info = await oembed(watchUrl(id));
    } catch (e) {
      if (errorText(e) === "unavailable")
        throw new Error("That video is private, removed, or its owner doesn't allow playing it outside YouTube.");
      // offline: nothing is saved under a made-up title and a picture that can't load
      if (isUnreachable(e)) throw new Error(NO_ANSWER);
    }
    const rec = youTubeRecord(id, info ?? {});
    const entry: SavedEntry = { kind: "video", key: rec.path, path: rec.path };
    this.saveYouTubeEntry(entry, [rec]);
    return entry;
  }

  async searchYouTube(query: string): Promise<MusicTrack[]> {
    if (!this.deps.desktop()) throw new Error(DESKTOP_ONLY);
    let hits;
    try {
      hits = await searchHits(query);
    } catch {
      throw new Error(NO_ANSWER);
    }
    return hits.map((h) => youTubeRecord(h.id, { title: h.title, author: h.author, duration: h.duration }));
  }
}

let shared: MusicPlayer | null = null;
export function musicPlayer(): MusicPlayer {
  shared ??= new MusicPlayer();
  return shared;
}
