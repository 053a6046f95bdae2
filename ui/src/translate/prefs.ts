// The translation preferences: engine, page language and target language,
// plus the reader's Translate switch. Every key of this family lives here.
import { platform } from "../settings/keys";
import { jsonSetting, readRaw, switchSetting, writeRaw } from "../settings/store";

export type EngineKind = "apple" | "offline" | "llm";

export interface EngineChoice {
  kind: EngineKind;
  url: string;
  model: string;
}

// A language-model server on this machine, as LM Studio serves it.
export const DEFAULT_LLM_URL = "http://127.0.0.1:1234";

export const SOURCE_LANGUAGES = ["en", "es", "fr", "de", "it", "pt-BR", "ru", "uk", "ja", "ko", "zh-Hans", "zh-Hant"];

// Offered when no engine list is at hand.
export const FALLBACK_TARGETS = [
  "ar", "ca", "de", "es", "fr", "hi", "id", "it", "ja", "ko", "nl", "pl", "pt-BR", "pt-PT", "ru", "sv", "th", "tr",
  "uk", "vi", "zh-Hans", "zh-Hant",
];

export function defaultEngine(): EngineChoice {
  return { kind: platform() === "mac" ? "apple" : "offline", url: DEFAULT_LLM_URL, model: "" };
}

// The defaults overlaid with the stored fields of the right types.
export function readEngine(raw: unknown): EngineChoice {
  const e = defaultEngine();
  if (!raw || typeof raw !== "object" || Array.isArray(raw)) return e;
  const r = raw as Record<string, unknown>;
  if (r.kind === "apple" || r.kind === "offline" || r.kind === "llm") e.kind = r.kind;
  if (typeof r.url === "string") e.url = r.url;
  if (typeof r.model === "string") e.model = r.model;
  return e;
}

export const engineSetting = jsonSetting<EngineChoice>("varnel.translate.engine", defaultEngine, readEngine);

function textWithDefault(key: string, fallback: string) {
  return {
    key,
    get(): string {
      const v = readRaw(key);
      return v ? v : fallback;
    },
    set(v: string) {
      writeRaw(key, v);
    },
  };
}

export const sourceSetting = textWithDefault("varnel.translate.source", "en");
export const targetSetting = textWithDefault("varnel.translate.target", "es");

// The reader's Translate button: on unless stored as "0".
export const translateFeature = switchSetting("varnel.plugins.translate", true);

// The address a check or a request uses: the stored one, else the default.
export function llmUrl(e: EngineChoice): string {
  return e.url.trim() ? e.url : DEFAULT_LLM_URL;
}
