// The reading loop: finds the bubbles of the pages on screen, reads them in
// order with a speech engine or the system voice, reports the bubble being
// read and turns the page when the visible pages are done. Plain code with
// its host (commands, speech, audio, timers) passed in, so tests drive it.
import type { Bubble, TranslatedBubble } from "../model/wire";
import { parseAddress } from "../translate";
import { failureText, langTag, signatureOf, type Descriptor } from "./logic";

export type Status = "" | "scanning" | "reading";
export type SpokenBubble = Bubble | TranslatedBubble;
export type Active = { page: number; box: SpokenBubble } | null;

export type LoopInput = {
  srcs: string[];
  direction: "rtl" | "ltr";
  lang: string;
  translate: Record<string, unknown> | null;
  enabled: boolean;
};

// Read afresh at every use, so a change applies from the next bubble.
export type LoopSettings = {
  descriptor(): Descriptor;
  rate(): number;
  systemVoiceName(): string;
  systemVoices(): SpeechSynthesisVoice[];
  nextPage(): void;
  setRemoteError(text: string): void;
};

export type LoopHost = {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  synth(): SpeechSynthesis | null;
  audio(): AudioContext | null;
  log(text: string, err?: unknown): void;
};

export const MAX_SYNTH = 3;
export const PAUSE_READ_MS = 700;
export const PAUSE_EMPTY_MS = 2500;
const RESUME_MS = 1000;

type Audio = AudioBuffer | null;
type Job = { sig: string; key: string; run: () => Promise<Audio>; done: (a: Audio) => void };
type Run = {
  cancelled: boolean;
  cache: Map<string, Promise<Audio>>;
  queue: Job[];
  running: number;
  timer: ReturnType<typeof setTimeout> | null;
  playing: { source: AudioBufferSourceNode; done: () => void } | null;
  speaking: (() => void) | null;
};

export type LoopState = { on: boolean; status: Status; active: Active };

export function createLoop(host: LoopHost, settings: LoopSettings, supported: () => boolean) {
  let input: LoopInput = { srcs: [], direction: "rtl", lang: "en", translate: null, enabled: false };
  let state: LoopState = { on: false, status: "", active: null };
  let run: Run | null = null;
  let runKey = "";
  let output: AudioContext | null = null;
  let resume: { key: string; page: number; bubble: number } | null = null;
  const watchers = new Set<() => void>();

  const set = (p: Partial<LoopState>) => {
    state = { ...state, ...p };
    for (const w of [...watchers]) w();
  };
  const pageKey = () => input.srcs.filter(Boolean).join("|");
  const signature = () => signatureOf(settings.descriptor(), settings.rate());

  function cancel() {
    const r = run;
    run = null;
    if (!r) return;
    r.cancelled = true;
    if (r.timer) clearTimeout(r.timer);
    host.synth()?.cancel();
    if (r.playing) {
      try {
        r.playing.source.stop();
      } catch {
        // already ended
      }
      r.playing.done();
    }
    r.speaking?.();
    set({ status: "" });
  }

  // Starts a run when the narration's inputs changed, or ends it.
  function evaluate() {
    const live = state.on && input.enabled && supported();
    const key = live ? JSON.stringify([pageKey(), input.direction, input.lang, input.translate]) : "";
    if (key === runKey && (run !== null) === live) return;
    runKey = key;
    cancel();
    if (!live || !pageKey()) {
      if (state.active) set({ active: null });
      return;
    }
    const r: Run = { cancelled: false, cache: new Map(), queue: [], running: 0, timer: null, playing: null, speaking: null };
    run = r;
    void read(r);
  }

  function bubblesOf(ref: { path: string; chapterIndex: number; pageIndex: number }): Promise<SpokenBubble[]> {
    const base = { ...ref, rtl: input.direction === "rtl" };
    const t = input.translate;
    if (t) {
      return (host.invoke("translate_page", { ...base, ...t }) as Promise<TranslatedBubble[]>).catch((e) => {
        host.log("[narrator] translation failed, reading the original", e);
        return host.invoke("ocr_page", { ...base, lang: String(t.source ?? input.lang) }) as Promise<Bubble[]>;
      });
    }
    return host.invoke("ocr_page", { ...base, lang: input.lang }) as Promise<Bubble[]>;
  }

  async function read(r: Run) {
    host.synth()?.cancel();
    const key = pageKey();
    const from = resume && resume.key === key ? resume : null;
    resume = null;
    const srcs = input.srcs;
    const shown = srcs.filter(Boolean).length;
    const last = parseAddress(srcs.filter(Boolean).at(-1) ?? "");
    if (last)
      for (let k = 1; k <= shown; k++) void bubblesOf({ ...last, pageIndex: last.pageIndex + k }).catch(() => undefined);
    let readAny = false;
    for (let page = from?.page ?? 0; page < srcs.length; page++) {
      const ref = srcs[page] ? parseAddress(srcs[page]) : null;
      if (!ref) continue;
      set({ status: "scanning" });
      let bubbles: SpokenBubble[] = [];
      try {
        bubbles = (await bubblesOf(ref)) ?? [];
      } catch (e) {
        host.log("[narrator] ocr failed", e);
      }
      if (r.cancelled) return;
      set({ status: "reading" });
      const first = from && from.page === page ? from.bubble : 0;
      for (let b = first; b < bubbles.length; b++) void synthesize(r, bubbles[b].text);
      for (let b = first; b < bubbles.length; b++) {
        resume = { key, page, bubble: b };
        set({ active: { page, box: bubbles[b] } });
        await speakBubble(r, bubbles[b].text);
        if (r.cancelled) return;
        readAny = true;
      }
    }
    resume = null;
    set({ active: null, status: "" });
    r.timer = setTimeout(
      () => {
        r.timer = null;
        if (!r.cancelled) settings.nextPage();
      },
      readAny ? PAUSE_READ_MS : PAUSE_EMPTY_MS,
    );
  }

  function synthesize(r: Run, text: string): Promise<Audio> {
    const d = settings.descriptor();
    const out = output;
    if (!d || !text || !out) return Promise.resolve(null);
    const sig = signatureOf(d, settings.rate());
    const key = `${sig}|${text}`;
    const hit = r.cache.get(key);
    if (hit) return hit;
    const speed = settings.rate();
    const answer = new Promise<Audio>((done) => {
      r.queue.push({
        sig,
        key,
        done,
        run: async () => {
          try {
            const bytes = (await host.invoke(d.cmd, { ...d.args, text, speed })) as ArrayBuffer;
            const buffer = await out.decodeAudioData(bytes);
            settings.setRemoteError("");
            return buffer;
          } catch (e) {
            host.log("[narrator] speech failed, using a system voice", e);
            settings.setRemoteError(failureText(e));
            return null;
          }
        },
      });
    });
    r.cache.set(key, answer);
    pump(r);
    return answer;
  }

  function pump(r: Run) {
    while (r.running < MAX_SYNTH && r.queue.length) {
      const job = r.queue.shift()!;
      if (job.sig !== signature()) {
        r.cache.delete(job.key);
        job.done(null);
        continue;
      }
      r.running++;
      void job.run().then((a) => {
        r.running--;
        job.done(a);
        pump(r);
      });
    }
  }

  async function speakBubble(r: Run, text: string) {
    let audio: Audio = null;
    if (settings.descriptor()) {
      let sig = signature();
      audio = await synthesize(r, text);
      while (!audio && !r.cancelled && settings.descriptor() && signature() !== sig) {
        sig = signature();
        audio = await synthesize(r, text);
      }
    }
    if (r.cancelled) return;
    if (audio && (await play(r, audio))) return;
    if (r.cancelled) return;
    await systemSpeak(r, text);
  }

  // False when the audio could not start. An output that stays suspended
  // (a webview without a sound device) never plays, so it counts as not
  // started rather than holding the page; a source that never reports its
  // end is let go a little after its length.
  async function play(r: Run, buffer: AudioBuffer): Promise<boolean> {
    const out = output!;
    if (out.state === "suspended") await Promise.race([out.resume(), new Promise((w) => setTimeout(w, RESUME_MS))]);
    if (r.cancelled) return true;
    if (out.state !== "running") {
      host.log("[narrator] the audio output did not start");
      return false;
    }
    return new Promise<boolean>((done) => {
      try {
        const source = out.createBufferSource();
        source.buffer = buffer;
        source.connect(out.destination);
        let timer: ReturnType<typeof setTimeout> | null = null;
        const end = () => {
          if (timer) clearTimeout(timer);
          r.playing = null;
          done(true);
        };
        source.onended = end;
        r.playing = { source, done: end };
        source.start();
        timer = setTimeout(end, (buffer.duration || 0) * 1000 + 2000);
      } catch (e) {
        r.playing = null;
        host.log("[narrator] audio did not start", e);
        done(false);
      }
    });
  }

  function systemSpeak(r: Run, text: string): Promise<void> {
    const s = host.synth();
    // an empty bubble ends at once
    if (!s || !text.trim()) return Promise.resolve();
    return new Promise<void>((done) => {
      const end = () => {
        r.speaking = null;
        done();
      };
      try {
        const u = new SpeechSynthesisUtterance(text);
        const voices = settings.systemVoices();
        const voice = voices.find((v) => v.name === settings.systemVoiceName()) ?? voices[0];
        if (voice) {
          u.voice = voice;
          u.lang = voice.lang;
        } else u.lang = langTag(input.lang);
        u.rate = settings.rate();
        u.onend = end;
        u.onerror = end;
        r.speaking = end;
        s.speak(u);
      } catch (e) {
        // a synthesizer that refuses the utterance leaves the bubble unread, not the page
        host.log("[narrator] the system voice failed", e);
        end();
      }
    });
  }

  return {
    get: () => state,
    subscribe(fn: () => void) {
      watchers.add(fn);
      return () => void watchers.delete(fn);
    },
    // The reader's inputs, on every change.
    update(next: LoopInput) {
      input = next;
      evaluate();
    },
    // From a click or key press: the audio output is made (or woken) here,
    // where the webview allows it.
    toggle() {
      if (!output) output = host.audio();
      if (output?.state === "suspended") void output.resume();
      set({ on: !state.on });
      evaluate();
    },
    stop() {
      if (!state.on) return;
      set({ on: false });
      evaluate();
    },
    // Leaving the reader.
    close() {
      cancel();
      runKey = "";
      host.synth()?.cancel();
      if (state.active) set({ active: null });
    },
  };
}

export type Loop = ReturnType<typeof createLoop>;
