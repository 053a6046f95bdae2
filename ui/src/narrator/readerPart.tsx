// The narrator in the reader: its top-bar buttons and menu, the N key and
// the frame over the bubble being read. It reads in the translation's
// language, and stops under the end card and in the strip.
import { useEffect, useRef, useState, type ReactNode } from "react";
import type { ReaderFeature, TranslatedContext } from "../model/services";
import { NarrationFrame, ReadingContext, type Reading } from "./Highlight";
import { NarratorButtons, NarratorMenu } from "./NarratorControls";
import { useNarratorPlugin } from "./plugin";
import { useNarrator } from "./useNarrator";

function useNarratorPart(c: TranslatedContext) {
  const [menu, setMenu] = useState(false);
  const [pluginOn] = useNarratorPlugin();
  const ctl = c.controller;
  const tr = c.translation;
  const narrator = useNarrator({
    srcs: c.inView,
    direction: c.bubbleOrder,
    nextPage: () => ctl.nextReaderPage(),
    enabled: c.active && pluginOn && c.mode !== "webtoon" && !c.endCardShown,
    lang: (tr.active ? tr.target : tr.source) || "en",
    translate: tr.speechArgs,
  });
  const offered = narrator.supported && pluginOn && c.mode !== "webtoon";
  // Narration and automatic page turning exclude each other: whichever was
  // switched on last stays on.
  const was = useRef({ on: narrator.on, auto: c.autoTurn });
  useEffect(() => {
    const before = was.current;
    was.current = { on: narrator.on, auto: c.autoTurn };
    if (narrator.on && !before.on && c.autoTurn) ctl.setAutoTurn(false);
    else if (c.autoTurn && !before.auto && narrator.on) narrator.stop();
  }, [narrator.on, c.autoTurn, narrator, ctl]);
  const reading: Reading = narrator.active ? { src: c.inView[narrator.active.page] ?? "", box: narrator.active.box } : null;
  return {
    buttons: offered && <NarratorButtons n={narrator} menu={menu} setMenu={setMenu} />,
    wrapPages: (pages: ReactNode) => <ReadingContext.Provider value={reading}>{pages}</ReadingContext.Provider>,
    panels: menu && offered && <NarratorMenu n={narrator} order={c.bubbleOrder} setOrder={(o) => ctl.setBubbleOrder(o)} close={() => setMenu(false)} />,
    holdsBars: menu,
    onKey(e: KeyboardEvent, inField: boolean) {
      if ((e.key !== "n" && e.key !== "N") || inField || e.altKey || e.ctrlKey || e.metaKey || !offered) return false;
      narrator.toggle();
      return true;
    },
  };
}

export const readerNarrator: ReaderFeature = { use: useNarratorPart, PageLayer: NarrationFrame };
