// Translation in the reader: the Translate buttons and menu, the banner
// under the pages and the overlay letters over each page.
import { useState, type ReactNode } from "react";
import { useShell } from "../model/context";
import type { ReaderContext, ReaderTranslateFeature } from "../model/services";
import { OverlayContext, PageOverlay, type OverlaySource } from "./Overlay";
import { seriesKey } from "./rules";
import { useReaderTranslation } from "./service";
import { TranslateBanner, TranslateButtons, TranslateMenu } from "./TranslateMenu";

function useTranslatePart(c: ReaderContext) {
  const shell = useShell();
  const [menu, setMenu] = useState(false);
  const key = seriesKey(c.series?.path, c.series?.title);
  const t = useReaderTranslation({
    addresses: c.inView,
    rtl: c.view.readerDirection === "rtl",
    allowed: c.active && c.view.readerMode !== "webtoon",
    seriesKey: key,
    volume: c.volumePages,
    title: c.series?.title ?? "",
    label: c.volumeLabel,
  });
  const overlay: OverlaySource | null = t.active ? { bubbles: t.bubbles, lang: t.target } : null;
  return {
    translation: t,
    buttons: <TranslateButtons t={t} menu={menu} setMenu={setMenu} strip={c.mode === "webtoon"} />,
    wrapPages: (pages: ReactNode) => <OverlayContext.Provider value={overlay}>{pages}</OverlayContext.Provider>,
    afterPages: <TranslateBanner t={t} />,
    panels: menu && <TranslateMenu t={t} seriesKey={key} seriesTitle={c.title} close={() => setMenu(false)} openSettings={() => shell.goSettings("translate")} />,
    holdsBars: menu,
  };
}

export const readerTranslate: ReaderTranslateFeature = { use: useTranslatePart, PageLayer: PageOverlay };
