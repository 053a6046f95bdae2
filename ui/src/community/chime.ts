// The badge chime, synthesized with Web Audio.
import { readRaw, writeRaw } from "../model/settings";
import { MUTED_KEY } from "./badges";

let ctx: AudioContext | null = null;
let master: GainNode | null = null;

// Once at start: one output; key and pointer presses resume it until it runs.
export function unlockAudio(): void {
  if (ctx) return;
  try {
    ctx = new AudioContext();
    master = ctx.createGain();
    master.connect(ctx.destination);
  } catch {
    ctx = null;
    return;
  }
  const resume = () => {
    if (!ctx) return;
    if (ctx.state === "running") return off();
    void ctx.resume().then(() => ctx?.state === "running" && off(), () => undefined);
  };
  const off = () => {
    window.removeEventListener("pointerdown", resume, true);
    window.removeEventListener("keydown", resume, true);
  };
  window.addEventListener("pointerdown", resume, true);
  window.addEventListener("keydown", resume, true);
}

interface Tone {
  f: number;
  at: number;
  dur: number;
  vol: number;
  type?: OscillatorType;
  attack?: number;
  glide?: number;
}

export function chimeTones(gold: boolean): Tone[] {
  const chord = gold ? [659.25, 830.61, 987.77, 1318.51] : [659.25, 987.77, 1318.51];
  return [
    { f: 330, at: 0.15, dur: 0.32, vol: 0.05, attack: 0.08, glide: 2.6 },
    ...chord.map((f, a) => ({ f, at: 0.44 + 0.06 * a, dur: 1.1 - 0.1 * a, vol: 0.13 - 0.015 * a, type: "triangle" as const })),
    ...chord.map((f, a) => ({ f: f * 2, at: 0.44 + 0.06 * a, dur: 0.5, vol: 0.03 })),
    ...[2093, 2637, 3136, 2349, 2794, 3520].map((f, a) => ({ f, at: 0.62 + 0.07 * a, dur: 0.12, vol: 0.022 })),
    { f: 2637, at: 1.0, dur: 0.45, vol: 0.02, attack: 0.04, glide: 1.5 },
  ];
}

export const isMuted = () => readRaw(MUTED_KEY) === "1";

export function playChime(gold: boolean): void {
  if (!ctx || !master || ctx.state !== "running" || isMuted()) return;
  const t = ctx.currentTime;
  master.gain.cancelScheduledValues(t);
  master.gain.setValueAtTime(0.8, t);
  for (const tone of chimeTones(gold)) {
    const o = ctx.createOscillator();
    const g = ctx.createGain();
    const start = t + tone.at;
    const end = start + tone.dur;
    o.type = tone.type ?? "sine";
    o.frequency.setValueAtTime(tone.f, start);
    if (tone.glide) o.frequency.exponentialRampToValueAtTime(tone.f * tone.glide, end);
    g.gain.setValueAtTime(0.0001, start);
    g.gain.exponentialRampToValueAtTime(tone.vol, start + (tone.attack ?? 0.006));
    g.gain.exponentialRampToValueAtTime(0.0001, end);
    o.connect(g).connect(master);
    o.start(start);
    o.stop(end + 0.02);
  }
}

export function setMuted(on: boolean): void {
  writeRaw(MUTED_KEY, on ? "1" : "0");
  if (on && ctx && master) master.gain.setTargetAtTime(0, ctx.currentTime, 0.02);
}
