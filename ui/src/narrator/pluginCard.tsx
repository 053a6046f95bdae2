// The narrator's card on the Plugins screen.
import { Mic } from "lucide-react";
import { platform } from "../model/keys";
import { pluginSwitch, setPluginSwitch } from "../model/plugins";
import type { PluginCardEnv, PluginCardProps } from "../model/services";
import { useStore } from "../model/store";
import { narratorSupported } from "./api";

export function NarratorPluginCard({ Card, Toggle, ready, soon, version, notes, notOffered }: PluginCardEnv) {
  const narrator = useStore(pluginSwitch("narrator"));
  const narratorOffered = narratorSupported();
  const card: PluginCardProps = {
    id: "narrator",
    name: "Narrator",
    icon: <Mic size={24} />,
    gradient: ["#2bb673", "#1b8a9a"],
    about: "Finds the speech bubbles on each page, reads them in order with a voice on your computer, highlights the one being read and turns the page. Nothing is uploaded.",
    pill: narratorOffered && narrator ? "On" : "Off",
    tagline: "Reads your manga aloud",
    version: version("narrator"),
    features: [
      ...ready(
        "Reads every bubble in page order, then turns the page",
        "Highlights the bubble being read; pick the voice and speed",
        "Single, double and book mode — resumes where you stopped",
      ),
      // the narrator runs here on Linux, so nothing is promised for it
      ...(platform() === "linux" ? [] : soon("Linux support")),
    ],
    notes,
    note: !narratorOffered ? notOffered : narrator ? "Press Narrate in the reader's top bar, or N." : "The reader's Narrate button is hidden.",
    children: narratorOffered && <Toggle on={narrator} set={(v) => setPluginSwitch("narrator", v)} />,
  };
  return <Card {...card} />;
}
