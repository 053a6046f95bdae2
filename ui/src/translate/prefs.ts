// The translation preferences as the screens use them, and the fixed lists.
import { pluginSwitch, setPluginSwitch } from "../model/plugins";
import { DEFAULT_LLM_URL, translation, type EngineChoice } from "../model/keys";

export { DEFAULT_LLM_URL, readEngine, type EngineChoice, type EngineKind } from "../model/keys";

export const engineSetting = translation.engine;
export const sourceSetting = translation.source;
export const targetSetting = translation.target;
// The Translate plug-in's switch, kept with the other plug-in switches.
export const translateFeature = {
  get: (): boolean => pluginSwitch("translate").get(),
  set: (on: boolean) => setPluginSwitch("translate", on),
};

export const SOURCE_LANGUAGES = ["en", "es", "fr", "de", "it", "pt-BR", "ru", "uk", "ja", "ko", "zh-Hans", "zh-Hant"];

// Offered when no engine list is at hand; each list leaves out the source.
export const FALLBACK_TARGETS = [
  "ar", "ca", "de", "en", "es", "fr", "hi", "id", "it", "ja", "ko", "nl", "pl", "pt-BR", "pt-PT", "ru", "sv", "th", "tr",
  "uk", "vi", "zh-Hans", "zh-Hant",
];

// The address a check or a request uses: the stored one, else the default.
export function llmUrl(e: EngineChoice): string {
  return e.url.trim() ? e.url : DEFAULT_LLM_URL;
}
