// Speaking through the webview's synthesizer: the voices of a language, the
// automatic voice, the samples played when a voice is chosen.
import { useEffect, useState } from "react";
import { languageName } from "../translate";

const synth = (): SpeechSynthesis | null => (typeof speechSynthesis === "undefined" ? null : speechSynthesis);
export const speechAvailable = () => synth() !== null;

const TRADITIONAL = ["tw", "hk", "mo"];
const SIMPLIFIED = ["cn", "sg"];

// Whether a voice's language tag belongs to the code's language.
export function voiceMatches(voiceLang: string, code: string): boolean {
  const [base] = code.toLowerCase().split("-");
  const parts = voiceLang.toLowerCase().replace(/_/g, "-").split("-");
  if (parts[0] !== base) return false;
  if (base !== "zh") return true;
  const region = parts.slice(1).find((p) => p.length === 2) ?? "";
  const script = parts.slice(1).find((p) => p.length === 4) ?? "";
  if (/hant/i.test(code)) return TRADITIONAL.includes(region) || script === "hant";
  return region === "" ? script !== "hant" : SIMPLIFIED.includes(region);
}

type VoiceLike = { name: string; lang: string };
const rank = (v: VoiceLike) => (/premium/i.test(v.name) ? 0 : /enhanced/i.test(v.name) ? 1 : 2);

// Premium, then enhanced, then the rest; the exact locale (`exactTag`,
// the code itself by default) first, then by name.
export function voicesOf<V extends VoiceLike>(all: V[], code: string, exactTag = code): V[] {
  const exact = exactTag.toLowerCase().replace(/_/g, "-");
  const own = (v: VoiceLike) => v.lang.toLowerCase().replace(/_/g, "-") === exact;
  return all
    .filter((v) => voiceMatches(v.lang, code))
    .sort((a, b) => rank(a) - rank(b) || Number(own(b)) - Number(own(a)) || a.name.localeCompare(b.name));
}

export function automaticVoice<V extends VoiceLike>(voices: V[], code: string): V | null {
  if (code.split("-")[0] === "en") {
    const sam = voices.find((v) => v.name.startsWith("Samantha"));
    if (sam) return sam;
  }
  return voices[0] ?? null;
}

const SAMPLES: Record<string, string> = {
  en: "Hello! This is how I sound.",
  es: "¡Hola! Así es como sueno.",
  fr: "Bonjour ! Voici ma voix.",
  de: "Hallo! So klinge ich.",
  it: "Ciao! Ecco come suono.",
  "pt-BR": "Olá! É assim que eu soo.",
  ru: "Привет! Вот как я звучу.",
  uk: "Привіт! Ось як я звучу.",
  ja: "こんにちは！こんな声です。",
  ko: "안녕하세요! 제 목소리는 이래요.",
  "zh-Hans": "你好！这就是我的声音。",
  "zh-Hant": "你好！這就是我的聲音。",
};

export function sampleFor(code: string): string {
  if (SAMPLES[code]) return SAMPLES[code];
  const base = code.split("-")[0];
  if (SAMPLES[base]) return SAMPLES[base];
  try {
    return new Intl.DisplayNames([code], { type: "language" }).of(code) ?? languageName(code);
  } catch {
    return languageName(code);
  }
}

export function systemVoices(): SpeechSynthesisVoice[] {
  return synth()?.getVoices() ?? [];
}

// The voices of a language, read again when the platform's list changes.
export function useVoices(code: string): SpeechSynthesisVoice[] {
  const [all, setAll] = useState(systemVoices);
  useEffect(() => {
    const s = synth();
    if (!s) return;
    const on = () => setAll(s.getVoices());
    s.addEventListener?.("voiceschanged", on);
    on();
    return () => s.removeEventListener?.("voiceschanged", on);
  }, []);
  return voicesOf(all, code);
}

// Cancels what is being spoken and speaks `text` with the named voice, the
// stored one or the automatic one.
export function speak(text: string, lang: string, rate: number, voiceName?: string) {
  const s = synth();
  if (!s || !text.trim()) return;
  s.cancel();
  const u = new SpeechSynthesisUtterance(text);
  u.lang = lang;
  u.rate = rate;
  const voices = voicesOf(s.getVoices(), lang);
  const voice = (voiceName && voices.find((v) => v.name === voiceName)) || automaticVoice(voices, lang);
  if (voice) {
    u.voice = voice;
    u.lang = voice.lang;
  }
  s.speak(u);
}
