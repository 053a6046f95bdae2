// The Learn settings: one record in local storage, merged over the defaults
// and the older outline key, kept in memory and shared with every open part
// of the interface.
import { pluginSwitch } from "../model/plugins";
import { DEFAULT_LLM_URL } from "../model/keys";
import { readRaw, switchSetting, writeRaw } from "../model/settings";
import { createStore, useStore } from "../model/store";

export const SETTINGS_KEY = "varnel.learn.settings";
export const OLD_OUTLINES_KEY = "varnel.learn.outlines";

export type LearnEngine = { kind: "translate" | "apple" | "offline" | "llm"; url: string; model: string };

export type LearnSettings = {
  outlines: "always" | "picked";
  autoTranslate: boolean;
  rate: number;
  markSaved: boolean;
  voices: Record<string, string>;
  wholeVolume: boolean;
  engine: LearnEngine;
};

export const defaultSettings = (): LearnSettings => ({
  outlines: "always",
  autoTranslate: true,
  rate: 0.85,
  markSaved: true,
  voices: {},
  wholeVolume: false,
  engine: { kind: "translate", url: DEFAULT_LLM_URL, model: "" },
});

// Defaults, then the older outline value, then the stored object.
export function mergeSettings(stored: string | null, oldOutlines: string | null): LearnSettings {
  const s = defaultSettings();
  if (oldOutlines === "always" || oldOutlines === "picked") s.outlines = oldOutlines;
  if (stored === null) return s;
  try {
    const v = JSON.parse(stored) as unknown;
    if (!v || typeof v !== "object" || Array.isArray(v)) return defaultSettings();
    return { ...s, ...(v as Partial<LearnSettings>) };
  } catch {
    return defaultSettings();
  }
}

const store = createStore<LearnSettings | null>(null);

export function learnSettings(): LearnSettings {
  let s = store.get();
  if (!s) {
    s = mergeSettings(readRaw(SETTINGS_KEY), readRaw(OLD_OUTLINES_KEY));
    store.set(s);
  }
  return s;
}

export function changeLearnSettings(patch: Partial<LearnSettings>): LearnSettings {
  const next = { ...learnSettings(), ...patch };
  writeRaw(SETTINGS_KEY, JSON.stringify(next));
  store.set(next);
  return next;
}

export function useLearnSettings(): LearnSettings {
  learnSettings();
  return useStore(store) ?? learnSettings();
}

// tests only
export function resetLearnSettingsForTesting() {
  store.set(null);
}

// The reader's Learn switches: the plug-in (its state lives with the other
// plug-in switches), Learn on, the hint seen.
export const learnFeature = { get: (): boolean => pluginSwitch("learn").get() };
export const learnOn = switchSetting("varnel.learn.on", false);
export const hintKnown = switchSetting("varnel.learn.hintKnown", false);
