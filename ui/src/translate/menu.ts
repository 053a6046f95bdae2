// The texts of the reader's Translate button and menu, as plain functions of
// the service's state, so any menu that drives the service (Translate,
// Learn) says the same. Pure.
import { languageName } from "./logic";
import type { EngineKind } from "./prefs";
import type { VolumeProgress } from "./service";

export type EngineState = {
  kind: EngineKind;
  status: string; // the engine's status word; "" while asking
  appleAvailable: boolean;
  source: string;
  target: string;
  mac: boolean;
};

// What the menu shows in place of its actions when translation cannot run
// yet; null when it can.
export type EngineNotice =
  | { kind: "apple"; text: string }
  | { kind: "llm"; text: string }
  | { kind: "same"; text: string }
  | { kind: "unsupported"; text: string }
  | { kind: "offlineDownload" }
  | { kind: "download"; text: string; button: string; busy: string; link: string };

export function engineNotice(s: EngineState): EngineNotice | null {
  const from = languageName(s.source);
  const to = languageName(s.target);
  const settings = "Pick another language, or use a local model (Settings, below).";
  if (s.kind === "apple" && !s.appleAvailable)
    return {
      kind: "apple",
      text: `${s.mac ? "Apple's translation needs macOS 26." : "Apple's translation is only on Mac."} You can translate with the built-in translator or a local model instead (Settings, below).`,
    };
  if (s.kind === "llm" && s.status === "offline") return { kind: "llm", text: "LM Studio isn't answering. Start its server (Developer → Start server)." };
  if (s.kind === "llm" && s.status === "nomodel") return { kind: "llm", text: "LM Studio has no model yet. Download one in LM Studio." };
  if (s.source === s.target) return { kind: "same", text: "Pick a language to translate into other than the one the page is in." };
  if (s.status === "unsupported" && s.kind === "apple") return { kind: "unsupported", text: `Apple can't translate ${from} into ${to}. ${settings}` };
  if (s.status === "unsupported" && s.kind === "offline")
    return { kind: "unsupported", text: `The built-in translator can't translate ${from} into ${to}. ${settings}` };
  if (s.status === "download" && s.kind === "offline") return { kind: "offlineDownload" };
  if (s.status === "download")
    return {
      kind: "download",
      text: `${to} needs Apple's language pack first — a one-time download.`,
      button: `Download ${to}`,
      busy: "Waiting for the download window…",
      link: "Or in System Settings → Translation Languages",
    };
  return null;
}

// The engine line at the foot of the menu.
export function engineFooter(kind: EngineKind, model: string, mac: boolean): { text: string; title: string } {
  if (kind === "llm") return { text: `Local model · ${model || "none"}`, title: model };
  if (kind === "offline") return { text: `Built in · on ${mac ? "this Mac" : "this computer"}`, title: "Firefox Translations' models, on this computer" };
  return { text: "Apple · on this Mac", title: "Apple Translation" };
}

// A language's name in that language, first letter upper-cased.
export function ownName(code: string): string {
  try {
    const name = new Intl.DisplayNames([code], { type: "language", fallback: "none" }).of(code);
    if (!name) return languageName(code);
    return name.charAt(0).toLocaleUpperCase(code) + name.slice(1);
  } catch {
    return languageName(code);
  }
}

// `on`: the switch, which can be on before anything shows (no engine answer
// yet, or the engine cannot translate this pair).
export type ButtonState = { showing: boolean; waiting: boolean; error: string; target: string; on?: boolean };

export const PENDING_TEXT = "Translation is on — nothing to show yet.";

export function buttonTexts(s: ButtonState): { text: string; label: string; title: string } {
  const to = languageName(s.target);
  if (s.on && !s.showing)
    return { text: "Translate", label: "Switch translation off", title: `${PENDING_TEXT} The menu (▾) says what's missing; click to switch it off (T)` };
  return {
    text: s.showing ? ownName(s.target) : "Translate",
    label: s.showing ? "Show original text" : `Translate into ${to}`,
    title: s.waiting
      ? "Translating… — click for the original (T)"
      : s.error
        ? `Translation failed: ${s.error}`
        : s.showing
          ? `Showing ${to} — click for the original (T)`
          : `Translate the speech bubbles into ${to} (T)`,
  };
}


// The whole-volume line under the switch: paused, finished or the progress.
export function volumeLine(progress: VolumeProgress, paused: string): { text: string; fraction?: number } | null {
  if (paused) return { text: `Paused — ${paused}. Resume it in Notifications › Queue.` };
  if (!progress) return null;
  if (progress.finished) return { text: "This volume is translated" };
  return {
    text: `Translating ahead · ${progress.done}/${progress.total} pages · keeps going if you close the reader`,
    fraction: progress.total > 0 ? progress.done / progress.total : 0,
  };
}

export const WHOLE_VOLUME_TITLE =
  "Translates the pages ahead one by one, so each page is ready when you get there — and keeps going after you close the reader, like a download (Notifications › Queue).";
export const WHOLE_VOLUME_LLM = " With a local model this keeps LM Studio busy for a long while.";
// Under the whole-volume switch while translation is off: why it cannot be ticked.
export const WHOLE_VOLUME_OFF = "Switch translation on first: the whole volume is translated into the language it shows.";
