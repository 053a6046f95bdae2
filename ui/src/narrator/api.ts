// The narrator's calls to the backend and the webview's speech and audio.
import { invoke, listen, hasBackend, type Unlisten } from "../platform";
import type { KokoroStatus } from "../model/wire";
import { speechAvailable } from "../learn";
import type { LoopHost } from "./loop";

export const NO_KOKORO: KokoroStatus = { installed: false, voices: [], bytes: 0, supported: false };

export const narratorSupported = (): boolean => hasBackend() && speechAvailable();

export const loopHost: LoopHost = {
  invoke: (cmd, args) => (invoke as (c: string, a: Record<string, unknown>) => Promise<unknown>)(cmd, args),
  synth: () => (typeof speechSynthesis === "undefined" ? null : speechSynthesis),
  audio: () => {
    try {
      return typeof AudioContext === "undefined" ? null : new AudioContext();
    } catch {
      return null;
    }
  },
  log: (text, err) => console.warn(text, err ?? ""),
};

export const serverVoices = (url: string) => invoke("tts_voices", { url });
export const kokoroStatus = () => invoke("kokoro_status");
export const kokoroInstall = () => invoke("kokoro_install");
export const kokoroRemove = () => invoke("kokoro_remove");
export const onKokoroInstall = (fn: (p: { phase: string; done: number; total: number }) => void): Promise<Unlisten> =>
  listen("kokoro:install", fn);
