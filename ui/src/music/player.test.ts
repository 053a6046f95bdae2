import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MusicTrack } from "../model/music";
import type { PageAnswer } from "./frame";

const calls: [string, unknown][] = [];
vi.mock("../platform", () => ({
  hasBackend: () => true,
  mapSchemeUrl: (u: string) => u,
  errorText: (e: unknown) => (e instanceof Error ? e.message : String(e)),
  invoke: vi.fn(async (cmd: string, args: unknown) => {
    calls.push([cmd, args]);
    return null;
  }),
  plugin: vi.fn(async () => null),
}));

const { MusicPlayer, NONE_PLAYABLE, libraryOrder, dedupeByPath } = await import("./player");
const { youTubeRecord } = await import("./links");

// An audio element that plays nothing: tests move its clock by hand.
class FakeAudio {
  src = "";
  currentTime = 0;
  duration = NaN;
  volume = 1;
  muted = false;
  preload = "";
  paused = true;
  private handlers = new Map<string, (() => void)[]>();
  play() {
    this.paused = false;
    this.fire("play");
    return Promise.resolve();
  }
  pause() {
    if (!this.paused) {
      this.paused = true;
      this.fire("pause");
    }
  }
  load() {}
  removeAttribute() {
    this.src = "";
  }
  getAttribute() {
    return this.src || null;
  }
  addEventListener(t: string, fn: () => void) {
    this.handlers.set(t, [...(this.handlers.get(t) ?? []), fn]);
  }
  fire(t: string) {
    for (const fn of this.handlers.get(t) ?? []) fn();
  }
  // Metadata of a song of `d` seconds, then the clock at `t`.
  at(t: number, d = this.duration) {
    if (this.duration !== d) {
      this.duration = d;
      this.fire("loadedmetadata");
    }
    this.currentTime = t;
    this.fire("timeupdate");
  }
}

function track(n: number, over: Partial<MusicTrack> = {}): MusicTrack {
  return {
    path: `/m/${n}.mp3`,
    src: `music://localhost/?p=${n}`,
    art: "",
    title: `Song ${n}`,
    artist: "A",
    album: "B",
    album_artist: "",
    track: n,
    disc: 0,
    duration: 30,
    mtime: 0,
    ...over,
  };
}

function setup(random = () => 0.5) {
  const audios: FakeAudio[] = [];
  const subs = new Set<(a: PageAnswer) => void>();
  const sent: unknown[] = [];
  const frame = {
    load: vi.fn(async (id: string, autoplay: boolean, start: number) => void sent.push(["load", id, autoplay, start])),
    play: vi.fn(() => sent.push("play")),
    pause: vi.fn(() => sent.push("pause")),
    stop: vi.fn(() => sent.push("stop")),
    seek: vi.fn((t: number) => sent.push(["seek", t])),
    volume: vi.fn(),
    mute: vi.fn(),
    subscribe(fn: (a: PageAnswer) => void) {
      subs.add(fn);
      return () => subs.delete(fn);
    },
  };
  const p = new MusicPlayer({
    createAudio: () => {
      const a = new FakeAudio();
      audios.push(a);
      return a;
    },
    random,
    desktop: () => true,
    frame,
  });
  const answer = (a: PageAnswer) => subs.forEach((fn) => fn(a));
  const tracks = [1, 2, 3, 4, 5].map((n) => track(n));
  p.applyLibrary(tracks);
  const active = () => audios.find((a) => !a.paused) ?? audios[0]!;
  return { p, audios, frame, sent, answer, tracks, active };
}

beforeEach(() => {
  localStorage.clear();
  calls.length = 0;
});
afterEach(() => vi.useRealTimers());

describe("queue", () => {
  it("shuffle puts the current song first and turning it off restores the order", () => {
    const { p, tracks } = setup(() => 0);
    p.setQueue(tracks, 2);
    p.toggleShuffle();
    let s = p.snapshot();
    expect(s.queue[0]).toBe("/m/3.mp3");
    expect(s.index).toBe(0);
    expect([...s.queue].sort()).toEqual(tracks.map((t) => t.path).sort());
    p.insertNext([track(9)]);
    s = p.snapshot();
    expect(s.queue[1]).toBe("/m/9.mp3");
    expect(s.original?.at(-1)).toBe("/m/9.mp3");
    p.toggleShuffle();
    s = p.snapshot();
    expect(s.queue).toEqual([...tracks.map((t) => t.path), "/m/9.mp3"]);
    expect(s.index).toBe(2);
    expect(JSON.parse(localStorage.getItem("varnel.music.prefs")!).shuffle).toBe(false);
  });

  it("previous restarts a song past 3 seconds, else goes back", () => {
    const { p, tracks, active } = setup();
    p.setQueue(tracks, 1);
    active().at(2, 30);
    p.skipPrevious();
    expect(p.snapshot().index).toBe(0);
    p.playAt(1);
    active().at(4, 30);
    p.skipPrevious();
    expect(p.snapshot().index).toBe(1);
    expect(active().currentTime).toBe(0);
  });

  it("the end of the last song with repeat off prepares the first without playing", () => {
    const { p, tracks, active } = setup();
    while (p.snapshot().crossfade !== 0) p.cycleCrossfade();
    p.setQueue(tracks.slice(0, 2), 1);
    const el = active();
    el.at(29.9, 30);
    el.fire("ended");
    const s = p.snapshot();
    expect(s.index).toBe(0);
    expect(s.playing).toBe(false);
    expect(el.src).toBe("music://localhost/?p=1");
  });

  it("repeat one restarts the song and never crossfades", () => {
    const { p, tracks, active } = setup();
    p.cycleRepeat();
    p.cycleRepeat();
    expect(p.snapshot().repeat).toBe("one");
    p.setQueue(tracks);
    const el = active();
    el.at(29, 30);
    expect(p.fading()).toBe(false);
    el.fire("ended");
    expect(p.snapshot().index).toBe(0);
    expect(el.currentTime).toBe(0);
  });
});

describe("crossfade", () => {
  it("12 s on a 30 s song starts 10 s before the end, into the other element", () => {
    const { p, tracks, audios } = setup();
    while (p.snapshot().crossfade !== 12) p.cycleCrossfade();
    p.setQueue(tracks);
    const first = audios.find((a) => !a.paused)!;
    first.at(19.9, 30);
    expect(p.fading()).toBe(false);
    first.at(20, 30);
    expect(p.fading()).toBe(true);
    const second = audios.find((a) => a !== first)!;
    expect(second.src).toBe("music://localhost/?p=2");
    expect(second.volume).toBe(0);
    expect(p.snapshot().index).toBe(1);
    p.pausePlayback();
    expect(p.fading()).toBe(false);
    expect(first.src).toBe("");
  });

  it("a YouTube video next means no fade", () => {
    const { p, tracks, active } = setup();
    p.setQueue([tracks[0]!, youTubeRecord("aaaaaaaaaaa")]);
    active().at(28, 30);
    expect(p.fading()).toBe(false);
  });
});

describe("YouTube", () => {
  it("a link added offline says so and saves nothing", async () => {
    const { invoke } = await import("../platform");
    vi.mocked(invoke).mockImplementationOnce(async () => {
      throw new Error("Could not resolve host: www.youtube.com");
    });
    const { p } = setup();
    await expect(p.addYouTubeLink("https://youtu.be/dQw4w9WgXcQ")).rejects.toThrow("YouTube didn't answer. Check your connection and try again.");
    expect(p.snapshot().ytSaved).toEqual([]);
  });

  it("two failing videos end with the queue message, one with its own", async () => {
    vi.useFakeTimers();
    const { p, answer, frame } = setup();
    p.setQueue([youTubeRecord("aaaaaaaaaaa"), youTubeRecord("bbbbbbbbbbb")]);
    await vi.advanceTimersByTimeAsync(0);
    expect(frame.load).toHaveBeenCalledWith("aaaaaaaaaaa", true, 0);
    answer({ type: "error", code: 150 });
    answer({ type: "error", code: 2 }); // a second error of the same load is ignored
    expect(p.snapshot().error).toMatch(/owner doesn't allow/);
    await vi.advanceTimersByTimeAsync(2000);
    expect(p.snapshot().index).toBe(1);
    answer({ type: "error", code: 100 });
    expect(p.snapshot().error).toBe(NONE_PLAYABLE);

    const one = setup();
    one.p.setQueue([youTubeRecord("ccccccccccc")]);
    await vi.advanceTimersByTimeAsync(0);
    one.answer({ type: "error", code: 100 });
    expect(one.p.snapshot().error).toBe("This video was removed or is private.");
  });

  it("a playing state clears the mark and the meta names a default-titled video", async () => {
    const { p, answer } = setup();
    p.setQueue([youTubeRecord("aaaaaaaaaaa")]);
    await Promise.resolve();
    answer({ type: "meta", id: "aaaaaaaaaaa", title: "Real title", author: "Chan" });
    answer({ type: "state", state: 1 });
    const s = p.snapshot();
    expect(s.playing).toBe(true);
    expect(s.yt["yt:aaaaaaaaaaa"]).toMatchObject({ title: "Real title", artist: "Chan" });
  });
});

describe("session", () => {
  it("the saved position is used for the first load only", () => {
    localStorage.setItem("varnel.music.session", JSON.stringify({ queue: ["/m/1.mp3", "/m/2.mp3"], index: 1, time: 12 }));
    const { p, active, audios } = setup();
    expect(p.snapshot().index).toBe(1);
    p.resume();
    const el = audios.find((a) => a.src === "music://localhost/?p=2")!;
    el.duration = 30;
    el.fire("loadedmetadata");
    expect(el.currentTime).toBe(12);
    p.playAt(0);
    const again = audios.find((a) => a.src === "music://localhost/?p=1")!;
    again.currentTime = 0;
    again.duration = 31;
    again.fire("loadedmetadata");
    expect(again.currentTime).toBe(0);
    expect(active()).toBe(again);
  });

  it("applying a library drops queue paths it lacks and keeps the current song", () => {
    const { p, tracks } = setup();
    p.setQueue(tracks, 3);
    p.applyLibrary([tracks[3]!, tracks[0]!, { ...tracks[0]!, title: "Renamed" }]);
    const s = p.snapshot();
    expect(s.tracks.map((t) => t.title)).toEqual(["Song 4", "Renamed"]);
    expect(s.queue).toEqual(["/m/1.mp3", "/m/4.mp3"]);
    expect(s.index).toBe(1);
  });
});

it("library order: album artist or artist, album, disc, track, title", () => {
  const list = [
    track(2, { artist: "b", album: "x", disc: 1 }),
    track(1, { artist: "b", album: "x", disc: 1 }),
    track(3, { artist: "Zed", album_artist: "a" }),
    track(4, { artist: "b", album: "W" }),
  ];
  expect(dedupeByPath(list).sort(libraryOrder).map((t) => t.track)).toEqual([3, 4, 1, 2]);
});

describe("system media controls", () => {
  it("the session's actions drive the player and it shows the song and position", () => {
    const handlers = new Map<string, (d: { seekTime?: number }) => void>();
    const positions: MediaPositionState[] = [];
    const session = {
      metadata: null as { title: string; artist: string; album: string } | null,
      setActionHandler: (a: string, fn: (d: { seekTime?: number }) => void) => void handlers.set(a, fn),
      setPositionState: (s: MediaPositionState) => void positions.push(s),
    };
    vi.stubGlobal("navigator", { ...navigator, mediaSession: session });
    vi.stubGlobal(
      "MediaMetadata",
      class {
        constructor(init: object) {
          Object.assign(this, init);
        }
      },
    );
    try {
      const { p, tracks, active } = setup();
      expect([...handlers.keys()].sort()).toEqual(["nexttrack", "pause", "play", "previoustrack", "seekto"]);
      p.setQueue(tracks, 1);
      active().at(4, 30);
      expect(session.metadata).toMatchObject({ title: "Song 2", artist: "A", album: "B" });
      expect(positions.at(-1)).toMatchObject({ duration: 30, position: 4 });
      handlers.get("nexttrack")!({});
      expect(p.snapshot().index).toBe(2);
      expect(session.metadata).toMatchObject({ title: "Song 3" });
      handlers.get("pause")!({});
      expect(p.snapshot().playing).toBe(false);
      handlers.get("play")!({});
      expect(p.snapshot().playing).toBe(true);
      active().at(1, 30);
      handlers.get("seekto")!({ seekTime: 12 });
      expect(active().currentTime).toBe(12);
      handlers.get("previoustrack")!({});
      expect(active().currentTime).toBe(0);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
