import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../platform", () => ({
  hasBackend: () => true,
  mapSchemeUrl: (u: string) => u,
  errorText: (e: unknown) => String(e),
  invoke: vi.fn(async () => null),
  plugin: vi.fn(async () => null),
}));

const { MusicPlayer } = await import("./player");
const { differs, phoneState, startPhoneBridge } = await import("./bridge");
const { shellHooks } = await import("../model/hooks");
const { youTubeRecord } = await import("./links");

function player() {
  const audio = () => ({
    src: "",
    currentTime: 0,
    duration: NaN,
    volume: 1,
    muted: false,
    preload: "",
    play: () => Promise.resolve(),
    pause() {},
    load() {},
    removeAttribute() {},
    getAttribute: () => null,
    addEventListener() {},
  });
  const frame = { load: async () => {}, play() {}, pause() {}, stop() {}, seek() {}, volume() {}, mute() {}, subscribe: () => () => {} };
  return new MusicPlayer({ createAudio: audio, desktop: () => true, frame: frame as never });
}

beforeEach(() => localStorage.clear());

describe("phone bridge", () => {
  it("obeys commands, sends after each, and sees null while the plug-in is off", () => {
    const p = player();
    const sent: unknown[] = [];
    const stop = startPhoneBridge(p, async (m) => void sent.push(m));
    expect(sent).toHaveLength(1);
    shellHooks.music?.({ action: "volume", value: "0.25" });
    expect(p.snapshot().volume).toBe(0.25);
    const before = sent.length;
    shellHooks.music?.({ action: "volume", value: "loud" });
    expect(p.snapshot().volume).toBe(0.25);
    expect(sent.length).toBe(before + 1);
    shellHooks.music?.({ action: "repeat" });
    expect(p.snapshot().repeat).toBe("all");

    localStorage.setItem("varnel.plugins.music", "0");
    shellHooks.music?.({ action: "repeat" });
    expect(p.snapshot().repeat).toBe("all");
    p.toggleMute();
    expect(sent.at(-1)).toBeNull();
    stop();
    expect(shellHooks.music).toBeNull();
  });

  it("never sends music URLs and lists three up next", () => {
    const p = player();
    const local = (n: number) => ({ ...youTubeRecord("x"), path: `/m/${n}`, source: undefined, art: `music://localhost/?p=${n}&art=1`, title: `S${n}` });
    p.applyLibrary([1, 2, 3, 4, 5].map(local));
    p.setQueue(["/m/1", "yt:aaaaaaaaaaa", "/m/2", "/m/3", "/m/4"].filter((x) => !x.startsWith("yt")));
    const s = phoneState(p.snapshot(), (x) => p.record(x), true, 1000)!;
    expect(s.track).toEqual({ title: "S1", artist: "", album: "", art: "", youtube: false });
    expect(s.upNext.map((u) => u.title)).toEqual(["S2", "S3", "S4"]);
    expect(s.position).toBe(1);
  });

  it("time may drift 1.5 s from where the last state would be", () => {
    const base = phoneState(player().snapshot(), () => undefined, true, 0)!;
    const playing = { ...base, playing: true, time: 10, at: 0 };
    expect(differs(playing, { ...playing, time: 14, at: 4000 }, 4000)).toBe(false);
    expect(differs(playing, { ...playing, time: 12, at: 4000 }, 4000)).toBe(true);
    expect(differs(playing, { ...playing, volume: 0.5, at: 10 }, 10)).toBe(true);
    expect(differs(null, null, 0)).toBe(false);
  });
});
