import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Descriptor } from "./logic";
import { createLoop, type LoopInput } from "./loop";

// A page address of the `reader` scheme.
const page = (pg: number, c = 0) => `reader://localhost/?p=${btoa("/lib/S").replace(/=+$/, "")}&c=${c}&pg=${pg}`;
const bubble = (text: string) => ({ text, x: 0.1, y: 0.1, w: 0.2, h: 0.2 });

class Utterance {
  voice: unknown = null;
  lang = "";
  rate = 1;
  onend: (() => void) | null = null;
  onerror: (() => void) | null = null;
  constructor(public text: string) {}
}

function setup(bubbles: Record<number, string[]>, opts: { failSpeech?: (text: string) => boolean; holdSpeech?: boolean } = {}) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const spoken: Utterance[] = [];
  const played: string[] = [];
  const pendingSpeech: { text: string; resolve: (b: ArrayBuffer) => void; reject: (e: Error) => void }[] = [];
  let descriptor: Descriptor = null;
  let rate = 1;
  let remote = "";
  const turned: number[] = [];
  const synth = {
    speak: (u: Utterance) => spoken.push(u),
    cancel: vi.fn(() => {
      const u = spoken.at(-1);
      u?.onerror?.();
    }),
  };
  const audio = {
    state: "running" as AudioContextState,
    destination: {},
    resume: vi.fn(() => new Promise<void>(() => {})),
    decodeAudioData: async (b: ArrayBuffer) => ({ text: new TextDecoder().decode(b) }),
    createBufferSource() {
      const src = {
        buffer: null as { text: string } | null,
        onended: null as (() => void) | null,
        connect() {},
        start() {
          played.push(src.buffer!.text);
          queueMicrotask(() => src.onended?.());
        },
        stop() {},
      };
      return src;
    },
  };
  const host = {
    invoke: async (cmd: string, args: Record<string, unknown>) => {
      calls.push({ cmd, args });
      if (cmd === "ocr_page") return (bubbles[args.pageIndex as number] ?? []).map(bubble);
      if (cmd === "translate_page") throw new Error("Error: no model");
      if (cmd === "tts_speak") {
        const text = String(args.text);
        if (opts.failSpeech?.(text)) throw new Error("Error: ttsOffline");
        if (opts.holdSpeech) return new Promise<ArrayBuffer>((resolve, reject) => pendingSpeech.push({ text, resolve, reject }));
        return new TextEncoder().encode(`${text}@${args.speed}`).buffer;
      }
      throw new Error(`unexpected ${cmd}`);
    },
    synth: () => synth as unknown as SpeechSynthesis,
    audio: () => audio as unknown as AudioContext,
    log: () => {},
  };
  const loop = createLoop(
    host,
    {
      descriptor: () => descriptor,
      rate: () => rate,
      systemVoiceName: () => "",
      systemVoices: () => [],
      nextPage: () => turned.push(Date.now()),
      setRemoteError: (t) => (remote = t),
    },
    () => true,
  );
  const input: LoopInput = { srcs: [page(0), page(1)], direction: "rtl", lang: "en", translate: null, enabled: true };
  return {
    loop,
    audio,
    calls,
    spoken,
    played,
    pendingSpeech,
    turned,
    input,
    remote: () => remote,
    useServer: (voice = "af_heart") => (descriptor = { cmd: "tts_speak", args: { url: "http://127.0.0.1:1", model: "kokoro", voice } }),
    setRate: (r: number) => (rate = r),
    // ends the utterance being spoken
    finish: async () => {
      spoken.at(-1)?.onend?.();
      await vi.advanceTimersByTimeAsync(0);
    },
  };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal("SpeechSynthesisUtterance", Utterance);
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("the reading loop", () => {
  it("reads the bubbles in order, then waits 700 ms before turning; 2500 ms when no page had any", async () => {
    const t = setup({ 0: ["one", "two", "three"] });
    t.loop.update(t.input);
    t.loop.toggle();
    await settle();
    expect(t.calls.filter((c) => c.cmd === "ocr_page").map((c) => c.args.pageIndex)).toEqual([2, 3, 0]);
    for (const want of ["one", "two", "three"]) {
      expect(t.spoken.at(-1)?.text).toBe(want);
      expect(t.loop.get().active?.box.text).toBe(want);
      await t.finish();
    }
    await settle();
    expect(t.loop.get().active).toBeNull();
    await vi.advanceTimersByTimeAsync(699);
    expect(t.turned).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.turned).toHaveLength(1);

    const empty = setup({});
    empty.loop.update(empty.input);
    empty.loop.toggle();
    await settle();
    await vi.advanceTimersByTimeAsync(2499);
    expect(empty.turned).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(empty.turned).toHaveLength(1);
  });

  it("starts again at the bubble it was reading, unless the page changed", async () => {
    const t = setup({ 0: ["a", "b", "c", "d", "e"], 5: ["x", "y"] });
    t.loop.update(t.input);
    t.loop.toggle();
    await settle();
    for (let i = 0; i < 3; i++) await t.finish();
    expect(t.spoken.at(-1)?.text).toBe("d");
    t.loop.toggle();
    expect(t.loop.get()).toMatchObject({ on: false, status: "", active: null });
    t.loop.toggle();
    await settle();
    expect(t.spoken.at(-1)?.text).toBe("d");
    t.loop.update({ ...t.input, srcs: [page(5), page(6)] });
    await settle();
    expect(t.spoken.at(-1)?.text).toBe("x");
    // off while the reader cannot narrate (webtoon, end of chapter): `on` stays
    t.loop.update({ ...t.input, srcs: [page(5), page(6)], enabled: false });
    expect(t.loop.get()).toMatchObject({ on: true, active: null });
  });

  it("plays engine audio, and falls back bubble by bubble to the system voice while the engine fails", async () => {
    let down = true;
    const t = setup({ 0: ["one", "two"], 1: ["three"] }, { failSpeech: (text) => down && text !== "three" });
    t.useServer();
    t.loop.update(t.input);
    t.loop.toggle();
    await settle();
    expect(t.spoken.map((u) => u.text)).toEqual(["one"]);
    expect(t.remote()).toBe("ttsOffline");
    down = false;
    await t.finish();
    // "two" was asked for with "one", while the server was still down
    expect(t.spoken.map((u) => u.text)).toEqual(["one", "two"]);
    await t.finish();
    await settle();
    expect(t.played).toEqual(["three@1"]);
    expect(t.remote()).toBe("");
  });

  it("gives the bubble to the system voice when the audio output never starts", async () => {
    const t = setup({ 0: ["one"] });
    t.useServer();
    t.audio.state = "suspended";
    t.loop.update({ ...t.input, srcs: [page(0)] });
    t.loop.toggle();
    await vi.advanceTimersByTimeAsync(1000);
    expect(t.played).toEqual([]);
    expect(t.spoken.map((u) => u.text)).toEqual(["one"]);
  });

  it("drops queued audio of old settings and asks again with the new ones, three calls at most", async () => {
    const t = setup({ 0: ["a", "b", "c", "d", "e"] }, { holdSpeech: true });
    t.useServer();
    t.loop.update({ ...t.input, srcs: [page(0)] });
    t.loop.toggle();
    await settle();
    expect(t.pendingSpeech.map((p) => p.text)).toEqual(["a", "b", "c"]);
    t.setRate(1.3);
    t.pendingSpeech.shift()!.resolve(new TextEncoder().encode("a@1").buffer);
    await settle();
    expect(t.played).toEqual(["a@1"]);
    // "d" and "e" waited with the old speed and are dropped unasked; "b" and
    // "c", in flight, are not cut off, but "b" is asked again at the new speed
    const asked = t.calls.filter((c) => c.cmd === "tts_speak").map((c) => `${c.args.text}@${c.args.speed}`);
    expect(asked).toEqual(["a@1", "b@1", "c@1", "b@1.3"]);
    t.pendingSpeech.at(-1)!.resolve(new TextEncoder().encode("b@1.3").buffer);
    await settle();
    expect(t.played).toEqual(["a@1", "b@1.3"]);
    expect(t.spoken).toHaveLength(0);
  });

  it("reads the original in the source language when the translation fails", async () => {
    const t = setup({ 0: ["hola"] });
    t.loop.update({ ...t.input, srcs: [page(0)], lang: "en", translate: { source: "es", target: "en" } });
    t.loop.toggle();
    await settle();
    const ocr = t.calls.filter((c) => c.cmd === "ocr_page" && c.args.pageIndex === 0);
    expect(ocr[0].args).toMatchObject({ lang: "es", rtl: true, path: "/lib/S", chapterIndex: 0 });
    expect(t.spoken.at(-1)?.text).toBe("hola");
  });
});
