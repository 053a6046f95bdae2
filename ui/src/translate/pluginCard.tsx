// Translation's card on the Plugins screen.
import { Languages } from "lucide-react";
import { pluginSwitch } from "../model/plugins";
import type { PluginCardEnv, PluginCardProps } from "../model/services";
import { useStore } from "../model/store";
import { setTranslateFeature } from "./background";
import { translationSupported } from "./service";

export function TranslatePluginCard({ Card, Toggle, ready, soon, version, notes, notOffered }: PluginCardEnv) {
  const translate = useStore(pluginSwitch("translate"));
  const translateOffered = translationSupported();
  const card: PluginCardProps = {
    id: "translate",
    name: "Translate",
    icon: <Languages size={24} />,
    gradient: ["#3d8bff", "#38c6d9"],
    about: "Recognises the text of each page and letters the translation inside its speech bubbles, with the system's translator, Varnel's offline one or your own language model.",
    pill: translateOffered && translate ? "On" : "Off",
    tagline: "Read your manga in your language",
    version: version("translate"),
    features: [
      ...ready(
        "Translated text inside every speech bubble",
        "Pick from 20+ languages in the reader",
        "Single, double and book mode — T flips back to the original",
      ),
      ...soon("Japanese and other source languages (raws)"),
    ],
    notes,
    note: !translateOffered ? notOffered : translate ? "Press Translate in the reader's top bar, or T." : "The reader's Translate button is hidden.",
    children: translateOffered && <Toggle on={translate} set={setTranslateFeature} />,
  };
  return <Card {...card} />;
}
