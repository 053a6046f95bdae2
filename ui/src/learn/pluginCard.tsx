// Learn's card on the Plugins screen: its note and buttons follow the saved
// words.
import { BookOpenText } from "lucide-react";
import { useState } from "react";
import { plural } from "../components/plural";
import { pluginSwitch, setPluginSwitch } from "../model/plugins";
import type { PluginCardEnv, PluginCardProps } from "../model/services";
import { useStore } from "../model/store";
import { translationSupported } from "../translate";
import { VocabDialog } from "./VocabDialog";
import { dueList, useVocab } from "./vocab";

export function LearnPluginCard({ Card, Toggle, ready, soon, version, notes, notOffered }: PluginCardEnv) {
  const on = useStore(pluginSwitch("learn"));
  const offered = translationSupported();
  const p: PluginCardProps = {
    id: "learn",
    name: "Learn",
    icon: <BookOpenText size={24} />,
    gradient: ["#12b886", "#82c91e"],
    about: "Look words and phrases up right on the page, keep them with the bubble they came from, and review them as flash cards.",
    pill: offered && on ? "On" : "Off",
    tagline: "Learn languages with your manga",
    fresh: "plugin-learn",
    version: version("learn"),
    features: [
      ...ready(
        "Contextual translation and definition of any word or phrase",
        "Personal vocabulary with the original bubble and chapter",
        "Pronunciation with your system voices, plus more examples",
        "Flashcards with spaced repetition",
        "Reads the whole volume ahead — and can translate it in the background",
      ),
      ...soon("Book mode, jump back to the page, export to Anki"),
    ],
    notes,
    note: !offered ? notOffered : on ? "" : "The reader's Learn button is hidden.",
    children: offered && !on && <Toggle on={on} set={(v) => setPluginSwitch("learn", v)} />,
  };
  const { list } = useVocab();
  const [vocab, setVocab] = useState(false);
  if (p.pill !== "On") return <Card {...p} />;
  const w = list.length;
  const r = dueList(list, Date.now()).length;
  const note =
    w > 0 ? `${w} ${plural(w, "word")} saved${r > 0 ? ` · ${r} to review` : ""}. Press Learn in the reader, or L.` : "Press Learn in the reader's top bar, or L.";
  return (
    <>
      <Card {...p} note={note}>
        <button type="button" className={`btn small${r > 0 ? " primary" : ""}`} onClick={() => setVocab(true)}>
          {r > 0 ? `Review ${r}` : "Vocabulary"}
        </button>
        <Toggle on={on} set={(v) => setPluginSwitch("learn", v)} />
      </Card>
      {vocab && <VocabDialog onClose={() => setVocab(false)} />}
    </>
  );
}
